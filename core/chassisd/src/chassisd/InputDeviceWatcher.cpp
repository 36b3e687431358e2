/*
 * Finds a Linux event device whose reported name matches, opens it read-only, and watches it on
 * the GLib main loop. Channels with input are handed to a subclass's onInputDeviceEvent. Watch ids
 * are kept in m_watchIds: the static callback erases an id when it ends its own watch, and the
 * destructor removes whatever sources remain. readRecords rebuilds input_event records across
 * reads by carrying a trailing partial record in m_partialRecord until the next read completes it.
 */
#include "InputDeviceWatcher.h"

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Tracer.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Morvex
{
namespace HW
{

using Tools::Hardware;
using Tools::trace;
using Tools::Tracer;

InputDeviceWatcher::InputDeviceWatcher(Hardware::InputDeviceType type)
{
    installInputDeviceObserver(type);
}

InputDeviceWatcher::~InputDeviceWatcher()
{
    // Only ids still in the set are removed here; a watch that ended itself by returning
    // G_SOURCE_REMOVE has already erased its id.
    for (guint id : m_watchIds)
        g_source_remove(id);
}

void InputDeviceWatcher::installInputDeviceObserver(Hardware::InputDeviceType type)
{
    // A type the platform does not list is skipped without a warning, unlike a listed device that
    // cannot be found.
    if (Hardware::getInputDeviceTypes().count(type) == 0)
        return;
    installInputDeviceObserver(Hardware::getInputDeviceName(type));
}

void InputDeviceWatcher::installInputDeviceObserver(const Tools::String &name)
{
    const int fd = getDeviceDescriptor(name.c_str());
    if (fd < 0) {
        trace(Tracer::Warning, "unable to open input device", name);
        return;
    }
    watchInput(fd, &InputDeviceWatcher::onInputDeviceEvent, true);
}

int InputDeviceWatcher::getDeviceDescriptor(const char *name)
{
    // Tries event0, event1, … up to event(c_maxDevices-1), and returns the first match.
    for (int n = 0; n < c_maxDevices; ++n) {
        char path[64];
        std::snprintf(path, sizeof(path), c_deviceNameFormat, n);
        // Events are only read: the device is never written to.
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // The first missing node ends the scan. Other open errors, such as a permission
            // failure, skip to the next number.
            if (errno == ENOENT)
                break;
            continue;
        }
        char deviceName[128] = {};
        // The zero-filled buffer is one byte larger than the size given to the ioctl, so the name
        // stays terminated even when the kernel truncates it.
        if (::ioctl(fd, EVIOCGNAME(sizeof(deviceName) - 1), deviceName) >= 0 && deviceNameMatches(deviceName, name)) {
            trace(Tracer::Notice, "using input device", static_cast<const char *>(deviceName), "for", name, "events");
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool InputDeviceWatcher::deviceNameMatches(const char *deviceName, const char *wanted)
{
    // Both tests are prefix matches over the wanted length. For example, wanted "pad" matches
    // "pad", "pad-2" and "usb:pad", but not "usb:x:pad", because only the text after the first
    // colon is tried.
    const std::size_t length = std::strlen(wanted);
    if (std::strncmp(deviceName, wanted, length) == 0)
        return true;
    const char *colon = std::strchr(deviceName, ':');
    return colon && std::strncmp(colon + 1, wanted, length) == 0;
}

guint InputDeviceWatcher::watchInput(int fd, GIOFunc callback, bool closeOnUnref)
{
    return addWatch(fd, callback, closeOnUnref);
}

guint InputDeviceWatcher::addWatch(int fd, GIOFunc callback, bool closeOnUnref)
{
    GIOChannel *channel = g_io_channel_unix_new(fd);
    // A null encoding makes the channel binary, so raw records are not decoded as text. Turning
    // buffering off makes reads return what the descriptor has.
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_channel_set_buffered(channel, FALSE);
    g_io_channel_set_close_on_unref(channel, closeOnUnref);
    // Hang-up and error are asked for too: a removed device reports only those, and a watch
    // that did not take them would wake the loop without end.
    const guint id =
        g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL), callback, this);
    // The watch keeps its own reference to the channel, so this unref leaves the watch as the
    // owner. With closeOnUnref, the descriptor closes when the watch goes.
    g_io_channel_unref(channel);
    m_watchIds.insert(id);
    return id;
}

gboolean InputDeviceWatcher::onInputDeviceEvent(GIOChannel *channel, GIOCondition condition, gpointer data)
{
    auto *watcher = static_cast<InputDeviceWatcher *>(data);
    // Input that came before a hang-up is read first.
    if (condition & G_IO_IN)
        Tools::invokeCatching("InputDeviceWatcher", [&] { watcher->onInputDeviceEvent(channel); });
    // Any condition besides plain input ends the watch: a hang-up, an error or an invalid
    // descriptor, even when input came with it.
    if (condition == G_IO_IN)
        return G_SOURCE_CONTINUE;
    // Logs a GLib critical message naming the condition that was expected.
    g_return_if_fail_warning(G_LOG_DOMAIN, G_STRFUNC, "condition == G_IO_IN");
    // The current source is the one this callback runs for, so its id is dropped from the set and
    // the destructor will not remove it a second time.
    watcher->m_watchIds.erase(g_source_get_id(g_main_current_source()));
    return G_SOURCE_REMOVE;
}

std::vector<input_event> InputDeviceWatcher::readRecords(GIOChannel *channel)
{
    constexpr std::size_t recordSize = sizeof(input_event);
    // The buffer holds c_maxRecordsPerRead records, and carried bytes take part of it. With
    // 24-byte records the buffer is 192 bytes. If 10 bytes are carried and 100 are read, 110 bytes
    // give 4 whole records (96 bytes), and 14 bytes are carried again.
    char buffer[c_maxRecordsPerRead * recordSize];
    const std::size_t carried = m_partialRecord.size();
    if (carried > 0)
        std::memcpy(buffer, m_partialRecord.data(), carried);
    gsize got = 0;
    GError *error = nullptr;
    const GIOStatus status = g_io_channel_read_chars(channel, buffer + carried, sizeof(buffer) - carried, &got, &error);
    g_clear_error(&error);
    std::vector<input_event> records;
    // On end of file, an error or a read that would block, nothing is returned and m_partialRecord
    // keeps its carried bytes.
    if (status != G_IO_STATUS_NORMAL)
        return records;
    const std::size_t total = carried + got;
    const std::size_t whole = total / recordSize;
    if (whole > 0) {
        records.resize(whole);
        std::memcpy(records.data(), buffer, whole * recordSize);
    }
    // Always less than one record remains, since whole takes every complete record in the total.
    m_partialRecord.assign(buffer + whole * recordSize, buffer + total);
    return records;
}

} // namespace HW
} // namespace Morvex
