#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <sonaveracpp/Expiration.h>

#include "Packet.h"
#include "PendingQueue.h"

namespace Morvex::HW::MCU
{

// The host side of the acknowledgement rule: one packet in flight, resent on time-out, busy and
// checksum errors, dropped after its retries. Runs on the main loop only.
class Queue
{
public:
    using Callback = std::function<void(PacketStatus)>;
    // Must transmit the packet and call onSent once it has been completely written.
    using SendFunction = std::function<void(const std::shared_ptr<Packet> &, std::function<void()> onSent)>;
    // Receives the packet and whether it would be resent; its answer decides.
    using RetryHandler = std::function<bool(const std::shared_ptr<Packet> &, bool)>;

    struct Thawer {
        void operator()(Queue *queue) const;
    };
    using FreezeGuard = std::unique_ptr<Queue, Thawer>;

    // Zero selects a time-out that grows with the payload length.
    static constexpr std::chrono::milliseconds c_defaultAckTimeout{0};
    static constexpr std::chrono::milliseconds c_maxBusyDelay{100};
    static constexpr std::chrono::milliseconds c_powerStateHoldTimeout{2000};

    Queue(SendFunction send, std::chrono::milliseconds ackTimeout, unsigned maxRetries);
    ~Queue();

    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;

    void push(std::shared_ptr<Packet> packet, Callback callback);
    // True when the acknowledgement belongs to the packet in flight.
    bool handleAck(uint8_t transactionId, PacketStatus status);
    // Every received packet other than an acknowledgement, after it has been acknowledged.
    void handleNotify(const Packet &packet);

    // Nothing is sent while a guard lives.
    FreezeGuard freeze();
    bool thaw();

    void setRetryHandler(RetryHandler handler);
    // Fires an acknowledgement time-out that is already due without waiting for the main loop.
    void update();

    size_t getNumActivePackets() const { return m_active ? 1 : 0; }
    size_t getNumPendingPackets() const { return m_pending.getSize(); }
    size_t getNumPackets() const { return getNumActivePackets() + getNumPendingPackets(); }

    std::chrono::milliseconds getAckTimeout(uint16_t payloadLength) const;
    static std::chrono::milliseconds getDefaultAckTimeoutFor(uint16_t payloadLength);
    // Time left on the acknowledgement timer, rounded up; the largest duration when none runs.
    std::chrono::milliseconds getActiveTimeout() const;

private:
    struct Slot {
        std::shared_ptr<Packet> packet;
        Callback callback;
        uint32_t retries = 0;
        int16_t status = -1;
        bool sent = false;
    };

    bool send();
    void doSend();
    void onSent();
    void finishHandleAck();
    bool shouldRetry(const Slot &slot) const;

    SendFunction m_send;
    PendingQueue m_pending;
    Slot m_slot;
    Slot *m_active = nullptr;
    RetryHandler m_retryHandler;
    Tools::Expiration m_ackTimer;
    Tools::Expiration m_powerStateTimer;
    unsigned m_freezeCount = 0;
    std::chrono::milliseconds m_ackTimeout;
    unsigned m_maxRetries;
};

} // namespace Morvex::HW::MCU
