/*
 * Opens the microcontroller's serial device as a nonblocking, exclusively locked raw line and ties
 * it to the GLib main loop. Reads come from a GIOChannel watch, which hands each chunk of up to
 * c_readChunkSize bytes to the receive callback. Hang-up, error or end of file becomes a single
 * closed report. Writes go through a GUnixOutputStream one at a time: a set m_sentCb marks a write
 * in flight, and onWritten passes the accepted byte count, or 0 on error, to it. A shared
 * GCancellable lets the destructor abandon a pending write without its callback touching the freed
 * object.
 */
#include "SerialConnection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

#include <gio/gunixoutputstream.h>

#include <sonaveracpp/CallbackExceptionHandler.h>
#include <sonaveracpp/Hardware.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

// Used for both the input and the output speed in the constructor.
const speed_t SerialConnection::c_baudRate = Tools::Hardware::getMcuBaudrateSpecifier();

namespace
{

// Shared failure path of the constructor. It logs the failed step with the errno text and closes
// the descriptor when one is already open (-1 means none), so the descriptor is not leaked. Then
// it throws.
[[noreturn]] void failOpening(const char *what, const Tools::String &deviceName, int error, int fd)
{
    trace(Tracer::Error, what, deviceName, "- error:", std::strerror(error));
    if (fd >= 0) {
        close(fd);
    }
    throw std::runtime_error("SerialConnection: can't open serial device " + deviceName);
}

} // namespace

SerialConnection::SerialConnection(const Tools::String &deviceName) : m_deviceName(deviceName)
{
    trace(Tracer::Notice, "SerialConnection: opening device", deviceName);

    // O_NONBLOCK keeps reads and writes from stalling the main loop. O_NOCTTY stops the line from
    // becoming the controlling terminal. O_CLOEXEC keeps it out of child processes.
    const int fd = open(deviceName.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        failOpening("unable to open serial device file", deviceName, errno, -1);
    }
    // LOCK_NB makes a second opener fail at once instead of waiting. This lock is what makes a
    // second connection to the same device throw.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failOpening("unable to create exclusive lock on device file", deviceName, errno, fd);
    }
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        failOpening("unable to get attributes of device file", deviceName, errno, fd);
    }
    // Raw mode turns off echo, line editing and character translation, so bytes pass through
    // unchanged.
    cfmakeraw(&settings);
    cfsetospeed(&settings, c_baudRate);
    cfsetispeed(&settings, c_baudRate);
    // One stop bit. CRTSCTS turns on hardware flow control, and CLOCAL ignores modem-control lines
    // such as carrier detect.
    settings.c_cflag &= ~CSTOPB;
    settings.c_cflag |= CRTSCTS | CLOCAL;
    // VMIN and VTIME at 0 make a read return at once with whatever is available, even nothing.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        failOpening("unable to set attributes of device file", deviceName, errno, fd);
    }

    // TRUE hands the descriptor to the stream, which closes it once the destructor drops the last
    // reference.
    m_outputStream = g_unix_output_stream_new(fd, TRUE);
    m_cancellable = g_cancellable_new();

    GIOChannel *channel = g_io_channel_unix_new(fd);
    // A null encoding lets binary bytes through untouched. The channel is unbuffered and must not
    // close the descriptor, because the output stream owns it.
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    g_io_channel_set_buffered(channel, FALSE);
    g_io_channel_set_close_on_unref(channel, FALSE);
    // Hang-up and error are watched too: a line whose peer is gone stays readable for ever, and
    // the watch would otherwise spin on it.
    m_readWatch = g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &onReadable, this);
    // The watch source holds its own reference to the channel, so this one can be dropped.
    g_io_channel_unref(channel);
}

SerialConnection::~SerialConnection()
{
    if (m_sentCb) {
        // The write in flight keeps the stream, and with it the line, until the main loop
        // dispatches its cancellation. The line must be free at once, so that it can be opened
        // again right away: its lock goes now, and /dev/null takes the descriptor's place.
        const int fd = g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(m_outputStream));
        flock(fd, LOCK_UN);
        // dup3 swaps /dev/null in under the same descriptor number, which keeps the number valid
        // for the stream. If /dev/null cannot be opened, the line stays open until the stream is
        // released.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup3(null, fd, O_CLOEXEC);
            close(null);
        }
    }
    m_receiveCb = nullptr;
    m_closedCb = nullptr;
    m_sentCb = nullptr;
    // The pending write then finishes with G_IO_ERROR_CANCELLED, and onWritten returns on that
    // error without using the freed object.
    g_cancellable_cancel(m_cancellable);
    // reportClosed sets m_readWatch to 0, because the handler's return value is already removing
    // that source; removing it here again is skipped.
    if (m_readWatch) {
        g_source_remove(m_readWatch);
    }
    g_object_unref(m_outputStream);
    g_object_unref(m_cancellable);
}

void SerialConnection::setReceiveCallback(ReceiveCb receiveCb)
{
    m_receiveCb = std::move(receiveCb);
}

void SerialConnection::setClosedCallback(ClosedCb closedCb)
{
    m_closedCb = std::move(closedCb);
}

void SerialConnection::send(const uint8_t *data, size_t length, SentCb sentCb)
{
    // Only one write may be in flight. A second call is refused with a critical warning, and its
    // callback is never called.
    if (m_sentCb) {
        g_critical("SerialConnection::send: assertion 'm_sentCb == nullptr' failed");
        return;
    }
    m_sentCb = std::move(sentCb);
    // The asynchronous write reads data later, so the caller must keep it valid until sentCb runs.
    // The write may accept fewer than length bytes, and that count goes to sentCb.
    g_output_stream_write_async(m_outputStream, data, length, G_PRIORITY_DEFAULT, m_cancellable, &onWritten, this);
}

gboolean SerialConnection::onReadable(GIOChannel *channel, GIOCondition condition, gpointer self)
{
    auto *connection = static_cast<SerialConnection *>(self);
    // keep starts false, so if the handler does not return normally, the watch is removed.
    bool keep = false;
    Tools::invokeCatching("SerialConnection::onReadable",
                          [&] { keep = connection->handleReadable(channel, condition); });
    return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool SerialConnection::handleReadable(GIOChannel *channel, GIOCondition condition)
{
    // Input is read only when G_IO_IN is set. If only hang-up or error woke the watch, control
    // falls to the end and the line is reported closed.
    if (condition & G_IO_IN) {
        gchar buffer[c_readChunkSize];
        gsize count = 0;
        GError *error = nullptr;
        const GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof(buffer), &count, &error);
        // A normal read that returned zero bytes is not passed on; it reaches the final return
        // true and the watch stays.
        if (status == G_IO_STATUS_NORMAL && count > 0) {
            if (m_receiveCb) {
                // A copy: the callback may replace itself or drop this connection's owner's state.
                const ReceiveCb receive = m_receiveCb;
                receive(reinterpret_cast<const uint8_t *>(buffer), count);
            }
            return true;
        }
        // Nothing was available after all, so the watch keeps waiting.
        if (status == G_IO_STATUS_AGAIN) {
            return true;
        }
        if (status == G_IO_STATUS_ERROR) {
            trace(Tracer::Warning, "SerialConnection: unable to read from serial device", m_deviceName,
                  "- error:", error ? error->message : "unknown");
            g_clear_error(&error);
            reportClosed("read error");
            return false;
        }
        if (status == G_IO_STATUS_EOF) {
            reportClosed("end of file");
            return false;
        }
        return true;
    }
    // G_IO_IN was not set here. When both ERR and HUP are set, the report names the error.
    reportClosed(condition & G_IO_ERR ? "error condition" : "hang-up");
    return false;
}

void SerialConnection::reportClosed(const char *why)
{
    m_readWatch = 0; // the handler's answer removes the watch
    // Several paths can lead here, but the loss is reported only once.
    if (m_closed) {
        return;
    }
    // The flag is set before the callback runs, so a callback that leads back here does not report
    // again.
    m_closed = true;
    trace(Tracer::Error, "SerialConnection: lost serial device", m_deviceName, "-", why);
    if (m_closedCb) {
        const ClosedCb closed = m_closedCb;
        closed();
    }
}

void SerialConnection::onWritten(GObject *stream, GAsyncResult *result, gpointer self)
{
    GError *error = nullptr;
    const gssize written = g_output_stream_write_finish(G_OUTPUT_STREAM(stream), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // The connection is being destroyed: self must not be touched.
        g_error_free(error);
        return;
    }
    auto *connection = static_cast<SerialConnection *>(self);
    size_t count = 0;
    // On error the count stays 0, so the sent callback sees a write that took nothing.
    if (error) {
        trace(Tracer::Warning, "SerialConnection: unable to write to serial device - error:", error->message);
        g_error_free(error);
    } else {
        count = static_cast<size_t>(written);
    }
    // Exceptions from the sent callback are caught here instead of escaping into GLib's dispatch.
    Tools::invokeCatching("SerialConnection::onWritten", [&] { connection->handleWritten(count); });
}

void SerialConnection::handleWritten(size_t written)
{
    // Taken out first, so that the completion may start the next write.
    SentCb sentCb = std::move(m_sentCb);
    // A moved-from std::function is valid but unspecified, so it is cleared explicitly. Otherwise
    // send's in-flight check could refuse a write started by the completion.
    m_sentCb = nullptr;
    if (sentCb) {
        sentCb(written);
    }
}

} // namespace Morvex::HW::MCU
