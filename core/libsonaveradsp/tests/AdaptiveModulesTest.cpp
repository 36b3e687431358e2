// ctest: private-bus
// The volume-following biquad and limiter against a stand-in hardware daemon on the private
// system bus: the table read at -120 dB until a volume is known, the output then equal to that of
// the plain module given the table's value, changes that map to the same dB, re-applied and
// refused tables, and a volume change the table cannot serve.

#include "ClientTestSupport.h"
#include "DspTestSupport.h"

#include <sonaveradsp/AdaptiveBiquad.h>
#include <sonaveradsp/AdaptiveLimiter.h>
#include <sonaveradsp/BiQuad.h>
#include <sonaveradsp/Limiter.h>
#include <sonaveradsp/ModuleFactory.h>

#include <sonaveracpp/ChassisdClient.h>
#include <sonaveracpp/ConversionTools.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace ClientTestSupport;
using namespace DspTestSupport;
using DbusTestSupport::drain;
using DbusTestSupport::runUntil;
using Morvex::AdaptiveBiquad;
using Morvex::AdaptiveLimiter;
using Morvex::ChassisdClient;
using Morvex::Module;
using Morvex::Parameters;

namespace
{

using tKey = Morvex::LinearInterpolator::tKey;

// The table's value for a volume in percent, as the modules compute it, as "%f".
std::string tableValueText(const char *table, int percent)
{
    Morvex::LinearInterpolator interpolator;
    interpolator.load(table);
    const float db = Morvex::HW::VolumeConversion::mapToDb(Morvex::HW::Volume(percent));
    char text[64];
    std::snprintf(text, sizeof text, "%f",
                  static_cast<double>(interpolator.getInterpolated(tKey::fromFloat(db)).toFloat()));
    return text;
}

// What the module has put in force: the biquad's coefficients or the limiter's words.
std::vector<int32_t> setting(const std::shared_ptr<Module> &module)
{
    if (auto *limiter = dynamic_cast<Morvex::Limiter *>(module.get())) {
        return {limiter->getThreshold().getRaw(), limiter->getAttackCoefficient().getRaw(),
                limiter->getReleaseCoefficient().getRaw()};
    }
    const auto *set = static_cast<const Morvex::BiQuad::ParameterSet *>(module->getCurrentParameterSet());
    if (set == nullptr) {
        return {};
    }
    const auto &c = set->getCoefficients();
    return {c.b0.getRaw(), c.b1.getRaw(), c.b2.getRaw(), c.a1.getRaw(), c.a2.getRaw()};
}

// The adaptive module's output equals that of the plain module given these parameters.
void expectSameOutput(const std::shared_ptr<Module> &adaptive, const std::shared_ptr<Module> &plain)
{
    ModuleRig a(adaptive, false);
    ModuleRig b(plain, false);
    const auto input = noise(512, 11, 1 << 27);
    EXPECT_EQ(a.run({input}), b.run({input}));
}

// The daemon's volume, once the client has heard it and the main loop has run the slots.
void setVolume(FakeChassisd &daemon, int percent)
{
    sonavera_chassisd_dbus_set_volume(daemon.skeleton(), percent);
    EXPECT_TRUE(runUntil(
        [percent] { return ChassisdClient::get().getProperty<Morvex::HW::Volume>("volume").getValue() == percent; }));
    drain();
}

struct Kind {
    const char *type;
    const char *plainType;
    const char *tableKey;
    Parameters fixed;
};

const Kind c_kinds[] = {
    {"adaptive-biquad", "biquad", "gain", Parameters{{"type", "peak"}, {"frequency", "1000"}, {"q", "0.7"}}},
    {"adaptive-limiter", "limiter", "threshold", Parameters{{"attack", "1"}, {"release", "50"}}},
};

const char *const c_table = "-60=-12,-30=-6,0=-1";

std::shared_ptr<Module> create(const char *type)
{
    std::shared_ptr<Module> module = Morvex::ModuleFactory::get().createModule(type, "m");
    module->onModuleAddedToChain(testChain());
    return module;
}

std::shared_ptr<Module> plainWith(const Kind &kind, const std::string &value)
{
    std::shared_ptr<Module> plain = Morvex::ModuleFactory::get().createModule(kind.plainType, "p");
    Parameters parameters = kind.fixed;
    parameters.set(kind.tableKey, value);
    plain->setParameters(parameters, 48000);
    return plain;
}

TEST(AdaptiveModules, FollowTheVolumeOnceTheDaemonAppears)
{
    for (const Kind &kind : c_kinds) {
        SCOPED_TRACE(kind.type);
        drain();
        ASSERT_FALSE(ChassisdClient::get().hasProxy());
        auto module = create(kind.type);
        Parameters parameters = kind.fixed;
        parameters.set(kind.tableKey, c_table);
        module->setParameters(parameters, 48000);
        // No daemon: read at -120 dB.
        expectSameOutput(module, plainWith(kind, "-12.000000"));
        EXPECT_EQ(module->getParameters().getString(kind.tableKey), c_table);

        auto daemon = std::make_unique<FakeChassisd>();
        ASSERT_TRUE(runUntil([] { return ChassisdClient::get().hasProxy(); }));
        setVolume(*daemon, 40);
        EXPECT_EQ(setting(module), setting(plainWith(kind, tableValueText(c_table, 40))));

        // Re-applying what getParameters reports works, and reads the current volume.
        module->setParameters(Parameters(module->getParameters()), 48000);
        EXPECT_EQ(setting(module), setting(plainWith(kind, tableValueText(c_table, 40))));

        // A change of one key through the framework re-applies the table too.
        const auto [key, value] = *kind.fixed.getParams().begin();
        module->setParameter(key, value);
        EXPECT_EQ(setting(module), setting(plainWith(kind, tableValueText(c_table, 40))));
        EXPECT_EQ(module->getParameters().getString(kind.tableKey), c_table);

        // A refused table keeps the old one, the reported parameters and the setting in force.
        Parameters bad = kind.fixed;
        bad.set(kind.tableKey, "-60=1,x=2");
        EXPECT_ANY_THROW(module->setParameters(bad, 48000));
        EXPECT_EQ(module->getParameters().getString(kind.tableKey), c_table);
        setVolume(*daemon, 70);
        EXPECT_EQ(setting(module), setting(plainWith(kind, tableValueText(c_table, 70))));

        daemon.reset();
        ASSERT_TRUE(runUntil([] { return !ChassisdClient::get().hasProxy(); }));
    }
}

TEST(AdaptiveModules, SameDecibelsRedesignNothingAndFailuresKeepTheSetting)
{
    auto daemon = std::make_unique<FakeChassisd>();
    ASSERT_TRUE(runUntil([] { return ChassisdClient::get().hasProxy(); }));
    auto module = std::make_shared<AdaptiveBiquad>("m");
    module->onModuleAddedToChain(testChain());
    module->setParameters(Parameters{{"type", "peak"}, {"frequency", "1000"}, {"q", "0.7"}, {"gain", c_table}}, 48000);
    const auto now = module->getControlGain();
    ModuleRig rig(module, false);
    rig.run({noise(8, 1)});
    const Module::ParameterSet *before = module->getCurrentParameterSet();
    module->setControlGain(now);
    EXPECT_EQ(module->getCurrentParameterSet(), before) << "an equal volume publishes nothing";

    // A limiter table whose threshold is refused at loud volumes (24 dB and up): the change is
    // logged, and the threshold in force and the process keep running.
    auto limiter = std::make_shared<AdaptiveLimiter>("l");
    limiter->onModuleAddedToChain(testChain());
    limiter->setParameters(Parameters{{"threshold", "-128=0,-100=30"}}, 48000);
    const int32_t quiet = limiter->getThreshold().getRaw();
    EXPECT_LT(limiter->getThreshold().toFloat(), 1.1f);
    LogLinesCapture log;
    setVolume(*daemon, 100);
    EXPECT_TRUE(log.containsText("keeps its setting for the new volume"))
        << limiter->getThreshold().toFloat() << " " << limiter->getControlGain().toFloat();
    EXPECT_EQ(limiter->getThreshold().getRaw(), quiet);
    ModuleRig limited(limiter, false);
    limited.run({noise(8, 2)});
}

} // namespace
