/*
 * Base behaviour shared by every mixer control: keeping the alsa-lib handle, info and value
 * objects, announcing changes through the owning AlsaControls set, and writing the value object to
 * the driver. setOneShot builds a short-lived control through the factory to set one element of a
 * device, then closes the device again.
 */
#include "alsa/AlsaControl.h"

#include "alsa/AlsaControlFactory.h"
#include "alsa/AlsaControls.h"
#include "alsa/TLVReader.h"

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>

namespace Morvex
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

AlsaControl::AlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value)
    : m_handle(handle), m_info(info), m_value(value), m_shouldPersist(!Tools::Hardware::isSoundbarOrSoundbase())
{
    if (m_handle && m_value) {
        // The first read fills the value object, so the text reflects the driver before anything
        // is written.
        snd_ctl_elem_read(m_handle, m_value);
    }
}

AlsaControl::~AlsaControl()
{
    if (m_info) {
        snd_ctl_elem_info_free(m_info);
    }
    if (m_value) {
        snd_ctl_elem_value_free(m_value);
    }
}

String AlsaControl::getName() const
{
    // The name from info is preferred, the value's id name is the fallback, and it is empty when
    // both are null.
    if (m_info) {
        return String(snd_ctl_elem_info_get_name(m_info));
    }
    if (m_value) {
        return String(snd_ctl_elem_value_get_name(m_value));
    }
    return String();
}

void AlsaControl::setValueFromEvent(snd_ctl_elem_value_t *value, bool notify)
{
    // compare returns 0 for equal values, so a driver event that repeats the held value announces
    // nothing.
    if (!m_value || !value || snd_ctl_elem_value_compare(m_value, value) == 0) {
        return;
    }
    snd_ctl_elem_value_copy(m_value, value);
    if (notify) {
        notifyChange();
    }
}

void AlsaControl::onBeingAdded(AlsaControls *owner)
{
    m_owner = owner;
}

unsigned AlsaControl::getCount() const
{
    if (!m_info) {
        return 0;
    }
    // e.g. an element with 256 channels counts as 128.
    return std::min(snd_ctl_elem_info_get_count(m_info), c_maxChannels);
}

void AlsaControl::notifyChange()
{
    // A control that is not yet added, or is detached, announces nothing.
    if (m_owner) {
        m_owner->notifyChange(this);
    }
}

void AlsaControl::writeElement(const char *writer)
{
    if (snd_ctl_elem_write(m_handle, m_value) < 0) {
        trace(Tracer::Warning, String(writer) + ": could not write to alsa mixer device");
    }
}

void AlsaControl::detach()
{
    m_owner = nullptr;
    // Clearing the handle makes hasElement false, so subclasses stop writing after detach.
    m_handle = nullptr;
}

void AlsaControl::setOneShot(const String &device, const String &element, const String &className, const String &value)
{
    snd_ctl_t *handle = nullptr;
    if (snd_ctl_open(&handle, device.c_str(), 0) < 0) {
        trace(Tracer::Error, "could not open alsa mixer device (", Tools::NoSpace, device, ")");
        return;
    }
    snd_ctl_elem_info_t *info = nullptr;
    snd_ctl_elem_id_t *id = nullptr;
    snd_ctl_elem_value_t *elementValue = nullptr;
    snd_ctl_elem_info_malloc(&info);
    snd_ctl_elem_id_malloc(&id);
    snd_ctl_elem_value_malloc(&elementValue);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, element.c_str());
    snd_ctl_elem_info_set_id(info, id);
    snd_ctl_elem_info_get_id(info, id);
    snd_ctl_elem_value_set_id(elementValue, id);

    std::shared_ptr<AlsaControl> control;
    if (snd_ctl_elem_info(handle, info) >= 0) {
        // The factory takes info and elementValue only when it returns a control.
        control = AlsaControlFactory::get().createParameter(className, handle, info, elementValue);
    }
    if (control) {
        // The control owns info and value now and frees them when it goes.
        try {
            control->setStringValue(value);
        } catch (...) {
            // On a throw the control goes first, freeing info and value, then id and the device
            // are released before rethrowing.
            control.reset();
            snd_ctl_elem_id_free(id);
            TLVReader::closeDevice(handle);
            throw;
        }
        control.reset();
    } else {
        trace(Tracer::Error, "setting control", element, "of device", device, "with type", className, "to", value,
              "failed");
        // Without a control, info and value still belong here and are freed.
        snd_ctl_elem_info_free(info);
        snd_ctl_elem_value_free(elementValue);
    }
    snd_ctl_elem_id_free(id);
    TLVReader::closeDevice(handle);
}

} // namespace Morvex
