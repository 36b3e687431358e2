#pragma once

// One mixer element of an ALSA control device, its value seen as text. The concrete classes
// convert between the text and the element's raw values; the control set that holds a control
// (AlsaControls) announces every change of that text.

#include <sonaveracpp/String.h>

#include <alsa/asoundlib.h>

#include <memory>

namespace Morvex
{

class AlsaControls;

class AlsaControl : public std::enable_shared_from_this<AlsaControl>
{
public:
    // Takes ownership of info and value; either may be null. With a handle and a value the
    // element's current value is read into the value object.
    AlsaControl(snd_ctl_t *handle, snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value);
    virtual ~AlsaControl();

    AlsaControl(const AlsaControl &) = delete;
    AlsaControl &operator=(const AlsaControl &) = delete;

    virtual Tools::String getName() const;
    virtual Tools::String getStringValue() const = 0;
    // True when a new value was written (and announced); false when the control already had it or
    // has nothing to write to (nothing announced then).
    virtual bool setStringValue(const Tools::String &value) = 0;
    // The driver reports the element's value: copied and, with notify, announced when it differs.
    virtual void setValueFromEvent(snd_ctl_elem_value_t *value, bool notify);
    virtual void onBeingAdded(AlsaControls *owner);

    bool getShouldPersist() const { return m_shouldPersist; }
    void setShouldPersist(bool shouldPersist) { m_shouldPersist = shouldPersist; }

    // The element's channel count, at most c_maxChannels; 0 without element info.
    unsigned getCount() const;

    snd_ctl_elem_info_t *getInfo() const { return m_info; }
    snd_ctl_elem_value_t *getControl() const { return m_value; }
    snd_ctl_t *getHandle() const { return m_handle; }

    // Has the owning set announce this control's name and current text.
    void notifyChange();

    // Writes one element of a device once, through a control of the given class.
    static void setOneShot(const Tools::String &device, const Tools::String &element, const Tools::String &className,
                           const Tools::String &value);

    static constexpr unsigned c_maxChannels = 128;

protected:
    AlsaControls *getOwner() const { return m_owner; }
    // A driver element to read and write: handle, info and value are all there.
    bool hasElement() const { return m_handle && m_info && m_value; }
    // ... of that type: alsa-lib asserts the type in its type-specific accessors.
    bool hasElementOfType(snd_ctl_elem_type_t type) const
    {
        return hasElement() && snd_ctl_elem_info_get_type(m_info) == type;
    }
    // Writes the value object to the element; a failure is logged under the writer's name.
    void writeElement(const char *writer);

private:
    friend class AlsaControls;
    // The owning set is going away with its device: nothing is written or announced afterwards.
    void detach();

    snd_ctl_t *m_handle;
    snd_ctl_elem_info_t *m_info;
    snd_ctl_elem_value_t *m_value;
    bool m_shouldPersist;
    AlsaControls *m_owner = nullptr;
};

} // namespace Morvex
