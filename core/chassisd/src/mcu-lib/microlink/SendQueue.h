/*
 * Declares the queue that feeds wire images to a DeviceConnection. Waiting packets, each with its
 * write completion, and bare acknowledgements sit in two separate deques. Only one image at a time
 * lives in m_buffer, and m_written counts how many of its bytes the connection has accepted so
 * far. After a failed write, m_failedWrites and m_retryTimer pace the next attempt, with the pause
 * kept between c_firstWriteRetryDelay and c_maxWriteRetryDelay.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <sonaveracpp/Expiration.h>

#include "DeviceConnection.h"
#include "Packet.h"

namespace Morvex::HW::MCU
{

// Writes wire images one at a time; acknowledgements go before waiting packets.
class SendQueue
{
public:
    using OutboundFilter = std::function<void(std::vector<uint8_t> &)>;

    struct AckEntry {
        uint8_t transactionId;
        PacketStatus status;
    };

    static constexpr std::chrono::milliseconds c_firstWriteRetryDelay{50};
    static constexpr std::chrono::milliseconds c_maxWriteRetryDelay{2000};

    explicit SendQueue(DeviceConnection &connection);

    void push(const std::shared_ptr<Packet> &packet, std::function<void()> writeCompletion);
    void push(uint8_t transactionId, PacketStatus status);
    void setOutboundFilter(OutboundFilter filter);

private:
    struct PacketEntry {
        std::shared_ptr<Packet> packet;
        std::function<void()> writeCompletion;
    };

    void prepareNext();
    void initSendBuffer(const Packet &packet, std::function<void()> completion);
    void sendNextBlock();
    void onSent(size_t written);
    // True while part of the current image is still unwritten. An empty buffer with m_written at 0
    // reads as idle, and so does a fully written one.
    bool isWriting() const { return m_written < m_buffer.size(); }

    DeviceConnection &m_connection;
    std::deque<PacketEntry> m_packets;
    std::deque<AckEntry> m_acks;
    OutboundFilter m_filter;
    std::vector<uint8_t> m_buffer;
    size_t m_written = 0;
    std::function<void()> m_completion;
    unsigned m_failedWrites = 0;
    Tools::Expiration m_retryTimer;
};

} // namespace Morvex::HW::MCU
