#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Morvex::HW::MCU
{

// A byte transport to the microcontroller: the serial line, or anything a test puts in its place.
class DeviceConnection
{
public:
    using SentCb = std::function<void(size_t)>;
    using ReceiveCb = std::function<void(const uint8_t *, size_t)>;
    using ClosedCb = std::function<void()>;

    virtual ~DeviceConnection() = default;

    // Starts writing; calls the completion once with the number of bytes written, which may be
    // fewer than asked (0 after a failure). The caller keeps the bytes alive until then.
    virtual void send(const uint8_t *data, size_t length, SentCb sentCb) = 0;
    // Receives every chunk of bytes read; replaces an earlier callback.
    virtual void setReceiveCallback(ReceiveCb receiveCb) = 0;
    // Called once when the peer has gone for good (hang-up or error on the line); a transport
    // that cannot tell never calls it.
    virtual void setClosedCallback(ClosedCb closedCb) { (void)closedCb; }
};

} // namespace Morvex::HW::MCU
