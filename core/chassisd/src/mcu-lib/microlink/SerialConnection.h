#pragma once

#include <termios.h>

#include <gio/gio.h>

#include <sonaveracpp/String.h>

#include "DeviceConnection.h"

namespace Morvex::HW::MCU
{

// The microcontroller's serial line: raw, at the platform's speed, RTS/CTS flow control, and an
// exclusive lock so that only one program talks to the microcontroller at a time.
class SerialConnection : public DeviceConnection
{
public:
    // Throws std::runtime_error when the device cannot be opened, locked or configured.
    explicit SerialConnection(const Tools::String &deviceName);
    ~SerialConnection() override;

    SerialConnection(const SerialConnection &) = delete;
    SerialConnection &operator=(const SerialConnection &) = delete;

    void send(const uint8_t *data, size_t length, SentCb sentCb) override;
    void setReceiveCallback(ReceiveCb receiveCb) override;
    void setClosedCallback(ClosedCb closedCb) override;

    // Determined once when the library is loaded, from the hardware type.
    static const speed_t c_baudRate;
    static constexpr size_t c_readChunkSize = 64;

private:
    static gboolean onReadable(GIOChannel *channel, GIOCondition condition, gpointer self);
    static void onWritten(GObject *stream, GAsyncResult *result, gpointer self);
    bool handleReadable(GIOChannel *channel, GIOCondition condition);
    void handleWritten(size_t written);
    void reportClosed(const char *why);

    Tools::String m_deviceName;
    GOutputStream *m_outputStream = nullptr;
    GCancellable *m_cancellable = nullptr;
    guint m_readWatch = 0;
    ReceiveCb m_receiveCb;
    ClosedCb m_closedCb;
    SentCb m_sentCb;
    bool m_closed = false;
};

} // namespace Morvex::HW::MCU
