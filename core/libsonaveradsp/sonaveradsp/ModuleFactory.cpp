/*
 * Maps module type names to constructors in one process-wide table, filled once when get() first
 * builds the factory. createModule looks up a name, constructs the module with the given id and
 * records the name as its type.
 */
#include <sonaveradsp/ModuleFactory.h>

#include <sonaveradsp/AdaptiveBiquad.h>
#include <sonaveradsp/AdaptiveLimiter.h>
#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/DumpSamples.h>
#include <sonaveradsp/Equalizer.h>
#include <sonaveradsp/FlacEncoder.h>
#include <sonaveradsp/Gain.h>
#include <sonaveradsp/InputStage.h>
#include <sonaveradsp/Limiter.h>
#include <sonaveradsp/Meter.h>
#include <sonaveradsp/OutputStage.h>
#include <sonaveradsp/Resampler.h>
#include <sonaveradsp/Routing.h>
#include <sonaveradsp/SignalDetector.h>
#include <sonaveradsp/Sounds.h>
#include <sonaveradsp/StereoBiQuad.h>
#include <sonaveradsp/ThreeBandStereoEQ.h>
#include <sonaveradsp/TimeStretcher.h>

#include <glib.h>

namespace Morvex
{

using Tools::String;

ModuleFactory &ModuleFactory::get()
{
    // A function-local static is built on the first call, and C++11 guarantees its initialisation
    // runs once even under concurrent calls.
    static ModuleFactory s_factory;
    return s_factory;
}

ModuleFactory::ModuleFactory()
{
    // Each type name denotes exactly one class; a type joins the table when its class exists.
    registerModule<BiQuad>("biquad");
    registerModule<StereoBiQuad>("stereo-biquad");
    registerModule<DumpSamples>("dump-samples");
    registerModule<Equalizer>("equalizer");
    registerModule<ThreeBandStereoEQ>("stereo-equalizer");
    registerModule<FlacEncoder>("flac-encoder");
    registerModule<Gain>("gain");
    registerModule<InputStage>("input");
    registerModule<Meter>("meter");
    registerModule<OutputStage>("output");
    registerModule<SignalDetector>("signal-detector");
    registerModule<Sounds>("sounds");
    registerModule<AdaptiveBiquad>("adaptive-biquad");
    registerModule<Limiter>("limiter");
    registerModule<AdaptiveLimiter>("adaptive-limiter");
    registerModule<Mixer>("mixer");
    registerModule<Switch>("switch");
    registerModule<PatchBay>("patchbay");
    registerModule<PhaseInversion>("phase-invert");
    registerModule<Delay>("delay");
    registerModule<ClipGuard>("clipguard");
    registerModule<TimeStretcher>("timestretcher");
    registerModule<Resampler>("resampler");
}

ModuleFactory::~ModuleFactory() = default;

template <typename T> void ModuleFactory::registerModule(const String &type)
{
    // A duplicate name is caught only while glib assertions are enabled. Otherwise emplace keeps
    // the first constructor and ignores the second.
    g_assert(m_constructors.find(type) == m_constructors.end());
    // A capture-free lambda that constructs a T with the id and returns it as a Module.
    m_constructors.emplace(type, [](const String &id) { return std::unique_ptr<Module>(new T(id)); });
}

std::unique_ptr<Module> ModuleFactory::createModule(const String &type, const String &id) const
{
    auto found = m_constructors.find(type);
    if (found == m_constructors.end()) {
        // An unknown type yields null rather than an exception, so callers must check the result.
        return nullptr;
    }
    std::unique_ptr<Module> module = found->second(id);
    // The type is taken from the table's key, so it always matches a registered name.
    module->setType(found->first);
    return module;
}

} // namespace Morvex
