/*
 * Singleton that holds one AlsaControls set per device name and re-sends each set's changes on its
 * own signal, tagged with the device. The constructor starts mocked and builds the current
 * platform's table. disableMockedControls and enableMockedControls drop every set, rebuild it in
 * the other state and then run the apply callback so the stored values reach the fresh controls.
 * migrateControlValuesFromOldStorage loads the old values file into every set once and removes it.
 */
#include "alsa/AlsaControlStore.h"

#include <sonaveracpp/ConfigFile.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace Morvex
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

const char *const c_oldValuesFile = "/var/alsa/alsa-controls.conf";
const char *const c_oldValuesFileInTests = "/tmp/alsa-controls.conf";
const char *const c_oldValuesFolder = "/var/alsa";

using Row = AlsaControlStore::ControlInfo;

// Row fields are element, class name, default text and persist flag; these shared rows recur in
// several platform tables.
const Row c_masterVolume{"Master Playback Volume", "MasterPlaybackVolumeControl", "", true};
const Row c_masterSwitch{"Master Playback Switch", "MasterPlaybackSwitchControl", "", true};
const Row c_masterBalance{"Master Playback Balance", "BalanceControl", "", true};
// No class name, so the class is chosen by the element's type; the default is written at start and
// never persisted.
const Row c_softRampOff{"Soft Ramp Switch", "", "false", false};
const Row c_zeroCrossOn{"Zero Cross Switch", "", "true", false};

} // namespace

AlsaControlStore &AlsaControlStore::get()
{
    static AlsaControlStore store;
    return store;
}

AlsaControlStore::AlsaControlStore()
{
    // m_parameters is still empty here, so this only sets m_state to Mocked, which createControls
    // then reads for the new set.
    setEnableMockControls(true);
    createControlsForPlatform(static_cast<Platform>(Tools::Hardware::getType()));
}

AlsaControlStore::~AlsaControlStore()
{
    // Dropping clears the connections before the sets, so no set can forward a change into a store
    // being destroyed.
    dropControls();
}

Tools::Connection AlsaControlStore::connect(ChangeCallback callback)
{
    return m_signal.connect(std::move(callback));
}

std::shared_ptr<AlsaControl> AlsaControlStore::provideControl(const String &device, const String &element)
{
    tAlsaControls controls = getControls(device);
    if (!controls) {
        return nullptr;
    }
    // An empty class name makes the control by the element's type if the set does not have it yet.
    return controls->provideControl(element, String());
}

AlsaControlStore::tAlsaControls AlsaControlStore::getControls(const String &device) const
{
    auto found = m_parameters.find(device);
    if (found == m_parameters.end()) {
        trace(Tracer::Error, "AlsaControlStore: there are no parameters for device", device, "on this platform.");
        return nullptr;
    }
    return found->second;
}

void AlsaControlStore::setApplyControlValuesCallback(std::function<void()> callback)
{
    m_applyControlValues = std::move(callback);
}

void AlsaControlStore::applyControlValues()
{
    if (m_applyControlValues) {
        m_applyControlValues();
    }
}

void AlsaControlStore::disableMockedControls()
{
    switchControls(Real, "Initializing ALSA Controls");
}

void AlsaControlStore::enableMockedControls()
{
    switchControls(Mocked, "Releasing ALSA Controls");
}

void AlsaControlStore::switchControls(State state, const char *message)
{
    // A repeated switch is a no-op and does not run the apply callback.
    if (m_state == state) {
        return;
    }
    trace(Tracer::Info, message);
    dropControls();
    // The state has to be set before creating, since createControls passes the mock flag from
    // m_state.
    setEnableMockControls(state == Mocked);
    createControlsForPlatform(static_cast<Platform>(Tools::Hardware::getType()));
    // The rebuilt controls only have table defaults until the callback writes the stored values.
    applyControlValues();
}

void AlsaControlStore::recreateMockedControlsForPlatform(Platform type)
{
    // Unlike switchControls this always rebuilds, even when already mocked.
    dropControls();
    setEnableMockControls(true);
    createControlsForPlatform(type);
    applyControlValues();
}

bool AlsaControlStore::migrateControlValuesFromOldStorage()
{
    if (g_test_config_vars->test_initialized) {
        // In tests the current platform's controls are made again first, so the file is loaded
        // into fresh ones.
        dropControls();
        createControlsForPlatform(static_cast<Platform>(Tools::Hardware::getType()));
    }
    const String path = getControlValuesFile();
    try {
        // Reading a missing file throws NoSuchFileException, which returns false below.
        const nlohmann::json document = nlohmann::json::parse(Tools::ConfigFile::read(path));
        for (const auto &entry : m_parameters) {
            // Every device's set reads the same document.
            entry.second->loadControls(document);
        }
        // The file is removed only after every set has loaded; any caught exception leaves it in
        // place.
        std::remove(path.c_str());
        if (path.startsWith(c_oldValuesFolder)) {
            // Succeeds only for an empty folder, which is all there is to tidy up.
            std::remove(c_oldValuesFolder);
        }
        return true;
    } catch (const Tools::ConfigFile::NoSuchFileException &) {
        return false;
    } catch (const nlohmann::json::exception &e) {
        trace(Tracer::Warning, "AlsaControlStore: unable to parse JSON in file", path, "- error:", e.what());
        return false;
    } catch (const std::runtime_error &e) {
        trace(Tracer::Warning, "Error while reading ALSA controls file", path, ":", e.what());
        return false;
    }
}

void AlsaControlStore::createControlsForPlatform(Platform type)
{
    // The check uses the given type, not the current hardware; these types get no set at all.
    if (Tools::Hardware::isQ240basedSoundbar(type)) {
        trace(Tracer::Error, "AlsaControlStore: trying to create real ALSA controls for 2nd-gen Soundbar / Soundbase");
        return;
    }
    if (Tools::Hardware::isQ250(type)) {
        trace(Tracer::Error, "AlsaControlStore: trying to create real ALSA controls for 3rd-gen hardware");
        return;
    }
    std::vector<ControlInfo> rows = getControlTable(type);
    // An empty table leaves the store without a "default" set, so provideControl then logs an
    // error and returns null.
    if (!rows.empty()) {
        initControls(std::move(rows));
    }
}

void AlsaControlStore::createControls()
{
    createControlsForPlatform(static_cast<Platform>(Tools::Hardware::getType()));
}

std::vector<AlsaControlStore::ControlInfo> AlsaControlStore::getControlTable(Platform type)
{
    // Rows are chosen by the raw hardware type value; a type not listed gets an empty table.
    switch (static_cast<int>(type)) {
    case 0:
    case 7:
        return {c_masterVolume, c_masterSwitch, c_masterBalance};
    case 3:
        return {c_masterVolume, c_masterSwitch, c_softRampOff, c_zeroCrossOn};
    case 4:
    case 6:
        return {c_masterVolume, c_masterSwitch, c_masterBalance, c_softRampOff, c_zeroCrossOn};
    case 8:
        // This type uses other element names for the same master volume and switch classes.
        return {{"Master Volume", "MasterPlaybackVolumeControl", "", true},
                {"Master Switch", "MasterPlaybackSwitchControl", "", true},
                c_softRampOff,
                c_zeroCrossOn};
    case 9:
    case 20:
        return {c_masterVolume, c_masterSwitch};
    case 10:
        return {c_masterVolume,
                c_masterSwitch,
                c_masterBalance,
                {"Channel 1/2 Playback Volume", "BalanceableVolumeAlsaControl", "-16", false},
                {"Channel 3/4 Playback Volume", "BalanceableVolumeAlsaControl", "-24", false}};
    case 11:
        return {c_masterVolume,
                c_masterSwitch,
                {"Channel 1/2 Playback Volume", "", "-15", false},
                {"Channel 3/4 Playback Volume", "", "-13", false},
                {"Channel 5/6 Playback Volume", "", "0", false},
                {"Nx2-1 StMuxSwSlew1coeffname", "", "", true}};
    case 12:
        return {c_masterVolume,
                c_masterSwitch,
                c_masterBalance,
                {"Channel 1/2 Playback Volume", "BalanceableVolumeAlsaControl", "-14", false},
                {"Passive mode", "", "false", false}};
    case 13:
        return {{"Master Volume", "MasterPlaybackVolumeControl", "", true},
                {"Master Switch", "MasterPlaybackSwitchControl", "", true},
                {"Ch1 Volume", "", "6", false},
                {"Ch2 Volume", "", "20.5", false},
                {"Automode GC", "", "AC no clipping", false}};
    case 14:
        return {c_masterVolume,
                c_masterSwitch,
                c_masterBalance,
                {"Channel 1/2 Playback Volume", "BalanceableVolumeAlsaControl", "-12", false}};
    case 18:
        return {c_masterVolume,
                c_masterSwitch,
                c_masterBalance,
                {"Channel 1/2 Playback Volume", "BalanceableVolumeAlsaControl", "-20", false},
                {"Channel 3/4 Playback Volume", "BalanceableVolumeAlsaControl", "-28", false}};
    default:
        return {};
    }
}

void AlsaControlStore::initControls(std::vector<ControlInfo> rows)
{
    tAlsaControls controls = createControls(c_defaultDevice);
    // Every control first, so that balance and volumes are linked before any default is written.
    for (const auto &row : rows) {
        auto control = controls->provideControl(row.element, row.className);
        // Only persist false is applied; other controls keep the flag the constructor chose by
        // hardware.
        if (control && !row.persist) {
            control->setShouldPersist(false);
        }
    }
    for (const auto &row : rows) {
        if (row.defaultValue.empty()) {
            continue;
        }
        // The lookup with an empty class name returns the control made in the first loop.
        if (auto control = controls->provideControl(row.element, String())) {
            // Defaults are written in table order, e.g. for type 10 "-16" to channel 1/2 and then
            // "-24" to channel 3/4.
            control->setStringValue(row.defaultValue);
        }
    }
}

AlsaControlStore::tAlsaControls AlsaControlStore::createControls(const String &device)
{
    // A device gets only one set between drops; g_assert checks this.
    g_assert(m_parameters.find(device) == m_parameters.end());
    // The mock flag comes from m_state, so the state must be set before this call.
    auto controls = std::make_shared<AlsaControls>(device, m_state == Mocked);
    m_parameters[device] = controls;
    // The forwarding lambda captures this and a copy of the device name; its connection is kept so
    // dropControls can cut it.
    m_connections.push_back(controls->onParameterChanged(
        [this, device](const String &element, const String &value) { m_signal.send(device, element, value); }));
    return controls;
}

void AlsaControlStore::setEnableMockControls(bool mock)
{
    for (auto &entry : m_parameters) {
        // Sets that already exist are switched too, then the state records the choice.
        entry.second->setEnableMockControls(mock);
    }
    m_state = mock ? Mocked : Real;
}

String AlsaControlStore::getControlValuesFile()
{
    // GLib's test framework marks itself initialized in g_test_config_vars.
    return g_test_config_vars->test_initialized ? c_oldValuesFileInTests : c_oldValuesFile;
}

void AlsaControlStore::dropControls()
{
    // Connections first, so a set being released cannot send through the store's signal.
    m_connections.clear();
    m_parameters.clear();
}

} // namespace Morvex
