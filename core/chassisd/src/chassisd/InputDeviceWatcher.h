#pragma once

// Finds a Linux input event device by name and reads it on the main loop. A subclass reads the
// records it is handed. A device that goes away (hang-up or error) loses its watch; it is not
// reopened.

#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/String.h>

#include <glib.h>
#include <linux/input.h>

#include <cstddef>
#include <set>
#include <vector>

namespace Morvex
{
namespace HW
{

class InputDeviceWatcher
{
public:
    static constexpr const char *c_deviceNameFormat = "/dev/input/event%d";
    static constexpr int c_maxDevices = 128;
    // At most this many records are read per wake-up.
    static constexpr std::size_t c_maxRecordsPerRead = 8;

    // Opens and watches the device of that kind when the platform has one.
    explicit InputDeviceWatcher(Tools::Hardware::InputDeviceType type);
    virtual ~InputDeviceWatcher();
    InputDeviceWatcher(const InputDeviceWatcher &) = delete;
    InputDeviceWatcher &operator=(const InputDeviceWatcher &) = delete;

    // Called with the channel of a watched descriptor when it has input.
    virtual void onInputDeviceEvent(GIOChannel *channel) = 0;

    void installInputDeviceObserver(Tools::Hardware::InputDeviceType type);
    void installInputDeviceObserver(const Tools::String &name);
    // An open read-only descriptor of the first device whose name matches, or -1.
    static int getDeviceDescriptor(const char *name);
    // The name starts with the wanted one, or its part after the first ':' does.
    static bool deviceNameMatches(const char *deviceName, const char *wanted);

    // Watches any descriptor (a device, or a pipe in tests) with the callback, the watcher as its
    // data; the channel closes the descriptor when closeOnUnref. Returns the watch id.
    guint watchInput(int fd, GIOFunc callback, bool closeOnUnref);
    guint addWatch(int fd, GIOFunc callback, bool closeOnUnref);
    // The watch callback: input goes to onInputDeviceEvent; a hang-up or error drops the watch.
    static gboolean onInputDeviceEvent(GIOChannel *channel, GIOCondition condition, gpointer data);

    std::size_t getWatchCount() const { return m_watchIds.size(); }

protected:
    // Reads what the channel has, up to c_maxRecordsPerRead records, and returns the complete
    // records. A record cut short by the reader is completed by the next read.
    std::vector<input_event> readRecords(GIOChannel *channel);

private:
    std::set<guint> m_watchIds;
    std::vector<char> m_partialRecord;
};

} // namespace HW
} // namespace Morvex
