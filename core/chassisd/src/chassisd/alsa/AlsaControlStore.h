#pragma once

// The process-wide entry to the mixer: the control sets by device name, filled from the
// platform's table of elements with their classes, defaults and persist flags; switched between
// mock controls (while the sound driver is not loaded) and real ones; every change of every
// control forwarded as (device, element, value); and the one-time migration of the old values
// file.

#include "alsa/AlsaControls.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <sonavera/systems/sonavera_platform.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace Morvex
{

class AlsaControlStore
{
public:
    using tAlsaControls = std::shared_ptr<AlsaControls>;
    using ChangeCallback =
        std::function<void(const Tools::String &device, const Tools::String &element, const Tools::String &value)>;

    // One row of a platform table. An empty class name chooses the class by the element's type; an
    // empty default writes nothing; persist false keeps the old values file's value away.
    struct ControlInfo {
        Tools::String element;
        Tools::String className;
        Tools::String defaultValue;
        bool persist;
    };

    enum State { Unset = 0, Mocked = 1, Real = 2 };

    static AlsaControlStore &get();
    virtual ~AlsaControlStore();

    AlsaControlStore(const AlsaControlStore &) = delete;
    AlsaControlStore &operator=(const AlsaControlStore &) = delete;

    Tools::Connection connect(ChangeCallback callback);
    // The element's control (made by type when the table did not make it); empty, after an error
    // log, for a device without a set.
    std::shared_ptr<AlsaControl> provideControl(const Tools::String &device, const Tools::String &element);
    tAlsaControls getControls(const Tools::String &device) const;

    // Called whenever the controls have been made again.
    void setApplyControlValuesCallback(std::function<void()> callback);
    void applyControlValues();

    // Real controls (once the sound driver is loaded); throws std::invalid_argument when the
    // device cannot be opened.
    void disableMockedControls();
    // Mock controls (before the sound driver is unloaded).
    void enableMockedControls();
    // Mock controls of another hardware type, made in every state.
    void recreateMockedControlsForPlatform(Platform type);

    // Loads the old values file into the persisted controls and removes it. False when there is
    // none or it cannot be read or parsed (it then stays).
    bool migrateControlValuesFromOldStorage();

    void createControlsForPlatform(Platform type);
    void createControls();
    void initControls(std::vector<ControlInfo> rows);
    tAlsaControls createControls(const Tools::String &device);
    void setEnableMockControls(bool mock);

    State getState() const { return m_state; }

    // The old values file: "/var/alsa/alsa-controls.conf", or "/tmp/alsa-controls.conf" inside
    // GLib's test framework.
    static Tools::String getControlValuesFile();
    // The platform's table; empty for the types without ALSA controls.
    static std::vector<ControlInfo> getControlTable(Platform type);

    static constexpr const char *c_defaultDevice = "default";

private:
    AlsaControlStore();
    // Drops every set and makes the platform's controls again, mocked or real, unless the store
    // already is in that state.
    void switchControls(State state, const char *message);
    void dropControls();

    std::map<Tools::String, tAlsaControls> m_parameters;
    Tools::Signal<void(const Tools::String &, const Tools::String &, const Tools::String &)> m_signal;
    std::list<Tools::Connection> m_connections;
    State m_state = Unset;
    std::function<void()> m_applyControlValues;
};

} // namespace Morvex
