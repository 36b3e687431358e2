/*
 * Offers a chain on the system D-Bus: the constructor creates the service with the generated
 * skeleton and a system-sound player, then ties each method's signal to a handler. Handlers change
 * module parameters or drive the player, and answer every invocation either with the generated
 * complete call or with an InvalidArgs error carrying the modules' own refusal texts. m_chainReady
 * turns true on the first SetParameters call; before that, looped sounds are only registered, and
 * that call starts all pending ones. Every call goes to the chain passed in, which must outlive
 * the service.
 */
#include <sonaveradsp/ChainService.h>

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/IllegalArgumentException.h>
#include <sonaveradsp/Parameters.h>

#include <sonaveracpp/ParsingException.h>
#include <sonaveracpp/Tracer.h>
#include <sonaveracpp/dbus/sonaveradsp/SonaveraDspChainDbus.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Morvex
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

SonaveraDspChainDbus *skeletonOf(const Tools::DbusService &service)
{
    return SONAVERA_DSP_CHAIN_DBUS(service.getInterface());
}

// Runs f, which hands values to a module. What a module throws for a value it refuses is turned
// into a text for the caller; anything else is a fault and goes on to the callback handler.
template <typename F> bool applyCatching(F &&f, std::string &error)
{
    try {
        f();
        return true;
    } catch (const ParsingException &e) {
        error = e.what();
    } catch (const IllegalArgumentException &e) {
        error = e.what();
    } catch (const std::invalid_argument &e) {
        error = std::string("invalid number (") + e.what() + ")";
    } catch (const std::out_of_range &e) {
        error = std::string("number out of range (") + e.what() + ")";
    }
    return false;
}

void returnInvalidArgs(GDBusMethodInvocation *invocation, const std::string &message)
{
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, message.c_str());
}

} // namespace

ChainService::ChainService(Chain &chain) : m_chain(chain)
{
    m_service = std::make_unique<Tools::DbusService>(G_BUS_TYPE_SYSTEM, c_busName, c_objectPath,
                                                     sonavera_dsp_chain_dbus_skeleton_get_type());
    m_player = std::make_unique<SystemSoundsPlayer>();
    // The skeleton is exported only once the bus is there, so no call arrives before these.
    connectSignals();
}

ChainService::~ChainService()
{
    // Released in the body, so before any other member is destroyed.
    m_service.reset();
}

bool ChainService::isServiceReady() const
{
    // Ready only once the service exists and owns its bus name.
    return m_service && m_service->isNameOwned();
}

bool ChainService::isChainReady() const
{
    return m_chainReady.load();
}

void ChainService::playSystemSound(SystemSound sound)
{
    m_player->play(sound, &m_chain);
}

uint32_t ChainService::loopSystemSound(SystemSound sound, unsigned interval)
{
    // The sound is registered in any case; before the chain is ready it waits for
    // startAllPendingSounds() in handleSetParameters().
    const uint32_t id = m_player->registerRepeatingSound(sound, interval);
    if (isChainReady()) {
        m_player->startRepeatingSound(id, &m_chain);
    }
    return id;
}

void ChainService::stopLoopingSystemSound(uint32_t id)
{
    m_player->stopRepeatingSound(id);
}

void ChainService::connectSignals()
{
    SonaveraDspChainDbus *skeleton = skeletonOf(*m_service);
    m_setParameterConnection.connect(
        skeleton, "handle-set-parameter",
        [this](GDBusMethodInvocation *invocation, const gchar *module, const gchar *parameter, const gchar *value) {
            return handleSetParameter(invocation, module, parameter, value);
        });
    m_setParametersConnection.connect(skeleton, "handle-set-parameters",
                                      [this](GDBusMethodInvocation *invocation, GVariant *parameters) {
                                          return handleSetParameters(invocation, parameters);
                                      });
    m_playSystemSoundConnection.connect(
        skeleton, "handle-play-system-sound",
        [this](GDBusMethodInvocation *invocation, gint sound) { return handlePlaySystemSound(invocation, sound); });
    m_loopSystemSoundConnection.connect(skeleton, "handle-loop-system-sound",
                                        [this](GDBusMethodInvocation *invocation, gint sound, guint interval) {
                                            return handleLoopSystemSound(invocation, sound, interval);
                                        });
    m_stopLoopingSystemSoundConnection.connect(
        skeleton, "handle-stop-looping-system-sound",
        [this](GDBusMethodInvocation *invocation, guint id) { return handleStopLoopingSystemSound(invocation, id); });
}

gboolean ChainService::handleSetParameter(GDBusMethodInvocation *invocation, const gchar *module,
                                          const gchar *parameter, const gchar *value)
{
    // An id naming no module falls through to the success reply with nothing changed.
    if (std::shared_ptr<Module> found = m_chain.tryFindModule(module)) {
        std::string error;
        if (!applyCatching([&] { found->setParameter(parameter, value); }, error)) {
            trace(Tracer::Warning, "ChainService: parameter", parameter, "of module", module, "refused:", error);
            // The reply reads, for example, "unable to set parameter gain of module eq1: "
            // followed by the module's text.
            returnInvalidArgs(invocation, std::string("unable to set parameter ") + parameter + " of module " + module +
                                              ": " + error);
            // TRUE tells GDBus the invocation has been answered, here with an error.
            return TRUE;
        }
    }
    sonavera_dsp_chain_dbus_complete_set_parameter(skeletonOf(*m_service), invocation);
    return TRUE;
}

gboolean ChainService::handleSetParameters(GDBusMethodInvocation *invocation, GVariant *parameters)
{
    // Every module gets its complete set again, also those the call does not name, so that the
    // chain as a whole follows what the caller holds.
    std::map<String, Parameters> merged;
    // With T = Module each stereo wrapper matches itself, so it is keyed by its own id and its
    // halves are not visited.
    Chain::forModule<Module>(m_chain.getModules(), [&](std::shared_ptr<Module> module) {
        merged[module->getID()] = module->getParameters();
    });

    GVariantIter iter;
    g_variant_iter_init(&iter, parameters);
    const gchar *module = nullptr;
    const gchar *parameter = nullptr;
    const gchar *value = nullptr;
    // The &s formats borrow the strings from the variant, which stays alive for the whole loop. An
    // id the chain does not have still gets an entry and is skipped below.
    while (g_variant_iter_next(&iter, "(&s&s&s)", &module, &parameter, &value)) {
        merged[module].set(parameter, value);
    }

    // A module that refuses its values keeps what it had; the others are applied all the same,
    // and the chain becomes ready, since the call reached it.
    std::vector<std::string> errors;
    // The map runs in id order, so the errors, and the reply text built from them, are sorted by
    // module id.
    for (const auto &[id, entry] : merged) {
        std::shared_ptr<Module> found = m_chain.tryFindModule(id);
        if (!found) {
            continue;
        }
        std::string error;
        // Named apart: clang (C++17) does not let a lambda capture a structured binding.
        const Parameters &values = entry;
        if (!applyCatching([&] { found->setParameters(values, m_chain.getSampleRate()); }, error)) {
            trace(Tracer::Warning, "ChainService: parameters of module", id, "refused:", error);
            errors.push_back("module " + id + ": " + error);
        }
    }

    m_chainReady.store(true);
    // Starts the looped sounds registered while the chain was not ready.
    m_player->startAllPendingSounds(&m_chain);

    if (errors.empty()) {
        sonavera_dsp_chain_dbus_complete_set_parameters(skeletonOf(*m_service), invocation);
    } else {
        std::string message = "unable to set parameters of";
        for (size_t i = 0; i < errors.size(); ++i) {
            // Two refusals give, for example, "unable to set parameters of module a: x; module b:
            // y".
            message += (i == 0 ? " " : "; ") + errors[i];
        }
        returnInvalidArgs(invocation, message);
    }
    return TRUE;
}

gboolean ChainService::handlePlaySystemSound(GDBusMethodInvocation *invocation, gint sound)
{
    // The number comes straight from the bus, so it is checked before it is cast to SystemSound.
    if (!isValidSystemSound(sound)) {
        trace(Tracer::Warning, "ChainService:", sound, "is not a valid system sound to be played");
        returnInvalidArgs(invocation, "unable to play system sound");
        return TRUE;
    }
    playSystemSound(static_cast<SystemSound>(sound));
    sonavera_dsp_chain_dbus_complete_play_system_sound(skeletonOf(*m_service), invocation);
    return TRUE;
}

gboolean ChainService::handleLoopSystemSound(GDBusMethodInvocation *invocation, gint sound, guint interval)
{
    if (!isValidSystemSound(sound)) {
        trace(Tracer::Warning, "ChainService:", sound, "is not a valid system sound to be looped");
        returnInvalidArgs(invocation, "unable to loop system sound");
        return TRUE;
    }
    // The cap counts every registered repeating sound, started or still pending.
    if (m_player->getNumRepeatingSounds() >= c_maxLoops) {
        trace(Tracer::Warning, "ChainService: already", c_maxLoops, "system sounds looping, not looping", sound);
        returnInvalidArgs(invocation, "unable to loop system sound");
        return TRUE;
    }
    const uint32_t id = loopSystemSound(static_cast<SystemSound>(sound), interval);
    sonavera_dsp_chain_dbus_complete_loop_system_sound(skeletonOf(*m_service), invocation, id);
    return TRUE;
}

gboolean ChainService::handleStopLoopingSystemSound(GDBusMethodInvocation *invocation, guint id)
{
    stopLoopingSystemSound(id);
    sonavera_dsp_chain_dbus_complete_stop_looping_system_sound(skeletonOf(*m_service), invocation);
    return TRUE;
}

} // namespace Morvex
