#pragma once

// The controls of one ALSA control device: opened once, a control made for an element when it
// is first asked for (its class chosen by the element's type unless named), driver events passed
// to the controls on the main loop, and every change of a control's value announced as
// (element name, value text). In mock mode nothing is opened and every element gets a
// MockAlsaControl, so that the daemon works while no sound driver is loaded.

#include "alsa/AlsaControl.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>

#include <alsa/asoundlib.h>
#include <glib.h>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>

namespace Morvex
{

class BooleanAlsaControl;
class BytesAlsaControl;
class IntegerAlsaControl;
class EnumAlsaControl;

class AlsaControls
{
public:
    using ControlMap = std::map<Tools::String, std::shared_ptr<AlsaControl>>;
    using ChangeCallback = std::function<void(const Tools::String &element, const Tools::String &value)>;

    // Mock mode when asked for, inside GLib's test framework, or while SONAVERA_MOCK_ALSA is set
    // (to anything, also the empty text). Throws std::invalid_argument when the device cannot be
    // opened.
    AlsaControls(const Tools::String &deviceName, bool mock);
    virtual ~AlsaControls();

    AlsaControls(const AlsaControls &) = delete;
    AlsaControls &operator=(const AlsaControls &) = delete;

    // Affects controls made afterwards only; the device is neither opened nor closed.
    void setEnableMockControls(bool mock) { m_mock = mock; }
    bool isMocked() const { return m_mock; }
    snd_ctl_t *getHandle() const { return m_handle; }
    const Tools::String &getDeviceName() const { return m_deviceName; }
    const ControlMap &getControlMap() const { return m_controls; }

    // The element's control, made (by the class name, or by type when it is empty) on first use.
    // Throws std::invalid_argument when it cannot be made; empty when the named class does not fit
    // the element's type.
    std::shared_ptr<AlsaControl> provideControl(const Tools::String &element, const Tools::String &className);
    void setControl(const Tools::String &element, const std::shared_ptr<AlsaControl> &control);
    // An element without control is a fatal error.
    std::shared_ptr<AlsaControl> getControl(const Tools::String &element) const;
    Tools::String getParameter(const Tools::String &element) const;
    // Errors are logged, never thrown.
    void setParameter(const Tools::String &element, const Tools::String &value);
    void setParameterFromEvent(const Tools::String &element, snd_ctl_elem_value_t *value);

    Tools::Connection onParameterChanged(ChangeCallback callback);
    void notifyChange(AlsaControl *control);

    static gboolean onControlChanged(gint fd, GIOCondition condition, gpointer self);

    // Loads the persisted controls' values from the old values document ({device: {element:
    // text}}); each loaded control announces its value once.
    void loadControls(const nlohmann::json &document);

protected:
    virtual std::shared_ptr<AlsaControl> createControl(const Tools::String &element,
                                                       const Tools::String &className) const;
    virtual std::shared_ptr<BooleanAlsaControl> createNewBooleanControl(snd_ctl_elem_info_t *info,
                                                                        snd_ctl_elem_value_t *value,
                                                                        const Tools::String &className) const;
    virtual std::shared_ptr<BytesAlsaControl>
    createNewBytesControl(snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value, const Tools::String &className) const;
    virtual std::shared_ptr<IntegerAlsaControl> createNewIntegerControl(snd_ctl_elem_info_t *info,
                                                                        snd_ctl_elem_value_t *value,
                                                                        const Tools::String &className) const;
    virtual std::shared_ptr<EnumAlsaControl>
    createNewEnumControl(snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value, const Tools::String &className) const;

private:
    void handleControlEvent();
    template <typename Control>
    std::shared_ptr<Control> createTyped(snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value,
                                         const Tools::String &className, const char *ownClassName) const;

    Tools::String m_deviceName;
    ControlMap m_controls;
    Tools::Signal<void(const Tools::String &, const Tools::String &)> m_signal;
    bool m_mock = false;
    snd_ctl_t *m_handle = nullptr;
    GSource *m_source = nullptr;
};

} // namespace Morvex
