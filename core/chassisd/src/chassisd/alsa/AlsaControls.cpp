/*
 * Manages the controls of one ALSA control device. The constructor opens the device and hooks its
 * poll descriptors into the thread's GLib main context, so driver value events arrive through
 * onControlChanged and handleControlEvent. Controls are made lazily by provideControl:
 * createControl picks a class from the element's type, or uses the given class name, and builds it
 * through AlsaControlFactory. Controls are kept in m_controls by element name and announce changes
 * through notifyChange to the m_signal listeners. loadControls restores persisted values from a
 * JSON document, and mock mode replaces every element with a MockAlsaControl without touching the
 * device.
 */
#include "alsa/AlsaControls.h"

#include "alsa/AlsaControlFactory.h"
#include "alsa/BooleanAlsaControl.h"
#include "alsa/BytesAlsaControl.h"
#include "alsa/EnumAlsaControl.h"
#include "alsa/IntegerAlsaControl.h"
#include "alsa/MockAlsaControl.h"
#include "alsa/TLVReader.h"

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace Morvex
{

using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Deleters that let std::unique_ptr free ALSA's opaque heap objects with their matching snd_*_free
// call.
struct InfoDeleter {
    void operator()(snd_ctl_elem_info_t *info) const { snd_ctl_elem_info_free(info); }
};
struct IdDeleter {
    void operator()(snd_ctl_elem_id_t *id) const { snd_ctl_elem_id_free(id); }
};
struct ValueDeleter {
    void operator()(snd_ctl_elem_value_t *value) const { snd_ctl_elem_value_free(value); }
};
struct EventDeleter {
    void operator()(snd_ctl_event_t *event) const { snd_ctl_event_free(event); }
};

using InfoPointer = std::unique_ptr<snd_ctl_elem_info_t, InfoDeleter>;
using IdPointer = std::unique_ptr<snd_ctl_elem_id_t, IdDeleter>;
using ValuePointer = std::unique_ptr<snd_ctl_elem_value_t, ValueDeleter>;
using EventPointer = std::unique_ptr<snd_ctl_event_t, EventDeleter>;

// Calls an ALSA *_malloc function and wraps the result. A negative return or a null object becomes
// std::bad_alloc, so callers never hold an empty pointer.
template <typename T, typename Deleter> std::unique_ptr<T, Deleter> allocate(int (*allocator)(T **))
{
    T *object = nullptr;
    if (allocator(&object) < 0 || !object) {
        throw std::bad_alloc();
    }
    return std::unique_ptr<T, Deleter>(object);
}

bool insideGlibTestFramework()
{
    // Set by g_test_init, so any binary run under GLib's test harness gets mock controls.
    return g_test_config_vars->test_initialized;
}

// document[key] for an object (a missing key is reported like an unreadable one); for anything
// else the JSON library's own type error.
const nlohmann::json &member(const nlohmann::json &document, const String &key)
{
    if (document.is_object()) {
        return document.at(key);
    }
    return document[key];
}

} // namespace

AlsaControls::AlsaControls(const String &deviceName, bool mock) : m_deviceName(deviceName), m_mock(mock)
{
    // A mock request returns before the device is opened, leaving m_handle and m_source null; the
    // destructor and createControl rely on that.
    if (m_mock || insideGlibTestFramework()) {
        m_mock = true;
        return;
    }
    if (std::getenv("SONAVERA_MOCK_ALSA")) {
        m_mock = true;
        return;
    }
    // On failure the handle is reset so the half-open state never reaches the destructor's
    // closeDevice call.
    if (snd_ctl_open(&m_handle, m_deviceName.c_str(), 0) < 0) {
        m_handle = nullptr;
        throw std::invalid_argument(Tools::buildString("could not open alsa mixer device", "(", m_deviceName, ")"));
    }
    const int count = snd_ctl_poll_descriptors_count(m_handle);
    // With no poll descriptors no source is made and events are not subscribed, so driver changes
    // are never delivered; the controls still work when set directly.
    if (count <= 0) {
        return;
    }
    std::vector<struct pollfd> descriptors(static_cast<size_t>(count));
    const int filled = snd_ctl_poll_descriptors(m_handle, descriptors.data(), static_cast<unsigned>(count));
    if (filled <= 0) {
        return;
    }
    // One GSource watches every descriptor ALSA reported, starting with the first and adding the
    // rest. Any readable descriptor wakes onControlChanged with this object as user data.
    m_source = g_unix_fd_source_new(descriptors[0].fd, G_IO_IN);
    for (int index = 1; index < filled; ++index) {
        g_source_add_unix_fd(m_source, descriptors[static_cast<size_t>(index)].fd, G_IO_IN);
    }
    g_source_set_callback(m_source, G_SOURCE_FUNC(&AlsaControls::onControlChanged), this, nullptr);
    g_source_attach(m_source, g_main_context_get_thread_default());
    // Subscribing makes the driver queue element events. Non-blocking mode lets snd_ctl_read in
    // handleControlEvent return at once instead of stalling the main loop.
    snd_ctl_subscribe_events(m_handle, 1);
    snd_ctl_nonblock(m_handle, 1);
}

AlsaControls::~AlsaControls()
{
    // The source is destroyed first so no callback can reach this object while it is being torn
    // down.
    if (m_source) {
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
    // Also releases the element view the controls' TLV reads opened on the device.
    TLVReader::closeDevice(m_handle);
    // A control still held elsewhere must not reach the closed device or this set.
    for (auto &entry : m_controls) {
        entry.second->detach();
    }
}

std::shared_ptr<AlsaControl> AlsaControls::provideControl(const String &element, const String &className)
{
    // The first call for an element decides its class; later calls return the cached control
    // whatever className they pass.
    auto found = m_controls.find(element);
    if (found != m_controls.end()) {
        return found->second;
    }
    std::shared_ptr<AlsaControl> control = createControl(element, className);
    if (!control) {
        // The named class does not fit the element's type: nothing is kept, the caller skips it.
        trace(Tracer::Error, "AlsaControls: the class", className, "does not fit alsa element", element);
        return nullptr;
    }
    // A control that was made is stored and announced to itself through setControl, which also
    // links balance and volume controls.
    setControl(element, control);
    return control;
}

void AlsaControls::setControl(const String &element, const std::shared_ptr<AlsaControl> &control)
{
    // Stored before onBeingAdded so the control's hook sees a map that already contains it; an
    // existing entry for the element is replaced.
    m_controls[element] = control;
    if (control) {
        control->onBeingAdded(this);
    }
}

std::shared_ptr<AlsaControl> AlsaControls::getControl(const String &element) const
{
    auto found = m_controls.find(element);
    if (found == m_controls.end()) {
        // A fatal entry ends the process, so the null return is reached only when a test has taken
        // the log over.
        Tracer::writeEntry(Tracer::Fatal, Tracer::s_processName, true, "AlsaControls: there is no alsa control",
                           element, "on this platform.");
        return nullptr;
    }
    return found->second;
}

String AlsaControls::getParameter(const String &element) const
{
    auto control = getControl(element);
    return control ? control->getStringValue() : String();
}

void AlsaControls::setParameter(const String &element, const String &value)
{
    try {
        // An empty class name means a control made here gets its class from the element's type.
        auto control = provideControl(element, String());
        if (control) {
            control->setStringValue(value);
        }
    } catch (const std::exception &e) {
        trace(Tracer::Error, "Could not get alsa control named", element, "and set its value to", value, " => ",
              e.what());
    } catch (...) {
        trace(Tracer::Error, "Could not get alsa control named", element, "and set its value to", value);
    }
}

void AlsaControls::setParameterFromEvent(const String &element, snd_ctl_elem_value_t *value)
{
    try {
        auto control = provideControl(element, String());
        if (control) {
            // Reached from driver events, so an element not asked for before gets a control here,
            // made by its type.
            control->setValueFromEvent(value, true);
        }
    } catch (const std::exception &e) {
        trace(Tracer::Error, "Could not get alsa control named", element, "and set its value => ", e.what());
    } catch (...) {
        trace(Tracer::Error, "Could not get alsa control named", element, "and set its value");
    }
}

Tools::Connection AlsaControls::onParameterChanged(ChangeCallback callback)
{
    return m_signal.connect(std::move(callback));
}

void AlsaControls::notifyChange(AlsaControl *control)
{
    // Every listener receives the element name and the control's current value text.
    m_signal.send(control->getName(), control->getStringValue());
}

gboolean AlsaControls::onControlChanged(gint, GIOCondition, gpointer self)
{
    Tools::invokeCatching("AlsaControls::onControlChanged",
                          [self] { static_cast<AlsaControls *>(self)->handleControlEvent(); });
    // Returning G_SOURCE_CONTINUE keeps the source attached, so it fires again on the next
    // readable descriptor.
    return G_SOURCE_CONTINUE;
}

void AlsaControls::handleControlEvent()
{
    // Reads one event per wakeup. Only element events whose mask is exactly the value bit are
    // handled; events for added, removed or info-changed elements are dropped.
    auto event = allocate<snd_ctl_event_t, EventDeleter>(&snd_ctl_event_malloc);
    if (snd_ctl_read(m_handle, event.get()) <= 0 || snd_ctl_event_get_type(event.get()) != SND_CTL_EVENT_ELEM ||
        snd_ctl_event_elem_get_mask(event.get()) != SND_CTL_EVENT_MASK_VALUE) {
        return;
    }
    auto id = allocate<snd_ctl_elem_id_t, IdDeleter>(&snd_ctl_elem_id_malloc);
    auto value = allocate<snd_ctl_elem_value_t, ValueDeleter>(&snd_ctl_elem_value_malloc);
    // The event carries only the id, so the element's current value is read back from the driver
    // with that id.
    snd_ctl_event_elem_get_id(event.get(), id.get());
    snd_ctl_elem_value_set_id(value.get(), id.get());
    const int err = snd_ctl_elem_read(m_handle, value.get());
    if (err < 0) {
        trace(Tracer::Error, "AlsaControls::onControlChanged: ", Tools::NoSpace, snd_strerror(err));
        return;
    }
    // The element is found by the event's name, matching the name-keyed map that provideControl
    // fills.
    setParameterFromEvent(String(snd_ctl_event_elem_get_name(event.get())), value.get());
}

void AlsaControls::loadControls(const nlohmann::json &document)
{
    // A copy: an announcement may make controls for further elements.
    const ControlMap controls = m_controls;
    for (const auto &entry : controls) {
        const auto &control = entry.second;
        if (!control->getShouldPersist()) {
            continue;
        }
        try {
            // Reads document[device][element] as a string; a missing key or a non-string value
            // raises a JSON exception, which is logged below. Only JSON errors are caught here,
            // and other exceptions leave the loop.
            const auto text = member(member(document, m_deviceName), control->getName()).get<std::string>();
            // A setter that changed the value has already announced it. A false return, for
            // example when a switch already holds the stored "1", gets an explicit announcement so
            // every loaded control reports once.
            if (!control->setStringValue(String(text))) {
                control->notifyChange();
            }
        } catch (const nlohmann::json::exception &e) {
            trace(Tracer::Warning, "unable to fetch value for alsa control",
                  Tools::buildString(m_deviceName, "::", control->getName()), "from storage - error:", e.what());
        }
    }
}

std::shared_ptr<AlsaControl> AlsaControls::createControl(const String &element, const String &className) const
{
    // Mock mode ignores className and the device entirely.
    if (m_mock) {
        return std::make_shared<MockAlsaControl>(element);
    }
    if (!m_handle) {
        throw std::invalid_argument("AlsaControls: missing device handle");
    }
    auto info = allocate<snd_ctl_elem_info_t, InfoDeleter>(&snd_ctl_elem_info_malloc);
    auto id = allocate<snd_ctl_elem_id_t, IdDeleter>(&snd_ctl_elem_id_malloc);
    auto value = allocate<snd_ctl_elem_value_t, ValueDeleter>(&snd_ctl_elem_value_malloc);
    snd_ctl_elem_id_set_interface(id.get(), SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id.get(), element.c_str());
    snd_ctl_elem_info_set_id(info.get(), id.get());
    // Copies the id back out of info, so value is keyed by the same id that is queried below.
    snd_ctl_elem_info_get_id(info.get(), id.get());
    snd_ctl_elem_value_set_id(value.get(), id.get());

    if (snd_ctl_elem_info(m_handle, info.get()) < 0) {
        // Info and id are dropped early; only value is handed on, since the factory gets a null
        // info here.
        info.reset();
        id.reset();
        if (!className.empty()) {
            // An element the driver lacks, such as a balance kept in shared memory only.
            auto control = AlsaControlFactory::get().createParameter(className, m_handle, nullptr, value.get());
            if (control) {
                // Ownership of value passes to the control only when one was made; otherwise value
                // is freed on the throw.
                value.release();
                return control;
            }
        }
        throw std::invalid_argument("AlsaControls: could not get alsa element info for " + element);
    }
    // From here info and value are released to the typed creators, which own them from then on: a
    // control keeps them, or createTyped frees them.
    id.reset();
    switch (snd_ctl_elem_info_get_type(info.get())) {
    case SND_CTL_ELEM_TYPE_BOOLEAN:
        return createNewBooleanControl(info.release(), value.release(), className);
    case SND_CTL_ELEM_TYPE_INTEGER:
        return createNewIntegerControl(info.release(), value.release(), className);
    case SND_CTL_ELEM_TYPE_ENUMERATED:
        return createNewEnumControl(info.release(), value.release(), className);
    case SND_CTL_ELEM_TYPE_BYTES:
        return createNewBytesControl(info.release(), value.release(), className);
    default:
        throw std::invalid_argument("AlsaControls: unsupported data type for alsa element " + element);
    }
}

template <typename Control>
std::shared_ptr<Control> AlsaControls::createTyped(snd_ctl_elem_info_t *info, snd_ctl_elem_value_t *value,
                                                   const String &className, const char *ownClassName) const
{
    // An empty class name falls back to the type's own class, for example "IntegerAlsaControl" for
    // an integer element.
    const String name = className.empty() ? String(ownClassName) : className;
    // A named class must derive from the type's class to survive the cast below. For example,
    // "BalanceControl" fits an integer element because it is an IntegerAlsaControl, while a
    // boolean class on an integer element yields null.
    auto control = AlsaControlFactory::get().createParameter(name, m_handle, info, value);
    if (!control) {
        // The factory took nothing.
        snd_ctl_elem_info_free(info);
        snd_ctl_elem_value_free(value);
        return nullptr;
    }
    // A control of another kind is released here, with its info and value.
    return std::dynamic_pointer_cast<Control>(control);
}

std::shared_ptr<BooleanAlsaControl> AlsaControls::createNewBooleanControl(snd_ctl_elem_info_t *info,
                                                                          snd_ctl_elem_value_t *value,
                                                                          const String &className) const
{
    return createTyped<BooleanAlsaControl>(info, value, className, "BooleanAlsaControl");
}

std::shared_ptr<BytesAlsaControl> AlsaControls::createNewBytesControl(snd_ctl_elem_info_t *info,
                                                                      snd_ctl_elem_value_t *value,
                                                                      const String &className) const
{
    return createTyped<BytesAlsaControl>(info, value, className, "BytesAlsaControl");
}

std::shared_ptr<IntegerAlsaControl> AlsaControls::createNewIntegerControl(snd_ctl_elem_info_t *info,
                                                                          snd_ctl_elem_value_t *value,
                                                                          const String &className) const
{
    return createTyped<IntegerAlsaControl>(info, value, className, "IntegerAlsaControl");
}

std::shared_ptr<EnumAlsaControl> AlsaControls::createNewEnumControl(snd_ctl_elem_info_t *info,
                                                                    snd_ctl_elem_value_t *value,
                                                                    const String &className) const
{
    return createTyped<EnumAlsaControl>(info, value, className, "EnumAlsaControl");
}

} // namespace Morvex
