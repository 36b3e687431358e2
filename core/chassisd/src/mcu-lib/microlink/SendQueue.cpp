/*
 * Serialises outgoing packets and acknowledgements onto the device connection one buffer at a
 * time. Each push queues an entry and calls prepareNext, which does nothing while a buffer is
 * being written; acknowledgements always go before waiting packets. sendNextBlock writes the
 * unwritten tail of the buffer, and onSent advances the offset and loops until the buffer is done.
 * It then runs the packet's completion and starts the next entry. A write of zero bytes is retried
 * after a delay that doubles with each failure in a row.
 */
#include "SendQueue.h"

#include <algorithm>

#include <sonaveracpp/String.h>
#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

// After a failed write, the retry timer writes the remaining tail again.
SendQueue::SendQueue(DeviceConnection &connection)
    : m_connection(connection), m_retryTimer([this] { sendNextBlock(); }, Tools::Expiration::OneShot)
{
}

void SendQueue::push(const std::shared_ptr<Packet> &packet, std::function<void()> writeCompletion)
{
    m_packets.push_back(PacketEntry{packet, std::move(writeCompletion)});
    prepareNext();
}

void SendQueue::push(uint8_t transactionId, PacketStatus status)
{
    m_acks.push_back(AckEntry{transactionId, status});
    prepareNext();
}

void SendQueue::setOutboundFilter(OutboundFilter filter)
{
    m_filter = std::move(filter);
}

void SendQueue::prepareNext()
{
    if (isWriting()) {
        return;
    }
    // Acknowledgements go out ahead of any queued packet.
    if (!m_acks.empty()) {
        const AckEntry ack = m_acks.front();
        m_acks.pop_front();
        // An acknowledgement is a Notify Ack packet whose value is the status, with the
        // transaction id it answers; it has no completion.
        const Packet packet(CommandType::Notify, CommandId::Ack, static_cast<uint32_t>(ack.status), ack.transactionId);
        initSendBuffer(packet, nullptr);
    } else if (!m_packets.empty()) {
        PacketEntry entry = std::move(m_packets.front());
        m_packets.pop_front();
        initSendBuffer(*entry.packet, std::move(entry.writeCompletion));
    } else {
        return;
    }
    // Only the header bytes are logged.
    trace(Tracer::Info, "   sending:",
          Tools::String::createHexString(m_buffer.data(), std::min(m_buffer.size(), sizeof(PacketHeader))));
    sendNextBlock();
}

void SendQueue::initSendBuffer(const Packet &packet, std::function<void()> completion)
{
    trace(Tracer::Info, NoSpace, "pushing \"", packet.getCommandTypeAsText(), " ", packet.getCommandIdAsText(),
          "\" with value ", packet.getCommandValue(), " and transaction-id ", unsigned(packet.getTransactionId()),
          " into serial connection queue");
    m_written = 0;
    m_completion = std::move(completion);
    packet.writePacket(m_buffer);
    // The filter sees the serialised bytes just before they are written and may change them.
    if (m_filter) {
        m_filter(m_buffer);
    }
}

void SendQueue::sendNextBlock()
{
    m_connection.send(m_buffer.data() + m_written, m_buffer.size() - m_written,
                      [this](size_t written) { onSent(written); });
}

void SendQueue::onSent(size_t written)
{
    if (written == 0 && isWriting()) {
        // A failing device fails again at once: wait, longer after every failure, instead of
        // spinning on it.
        ++m_failedWrites;
        // For the n-th failure in a row the delay is the first delay times 2^(n-1), with the
        // exponent capped at 6 and the result capped at the maximum; the third failure waits four
        // first delays.
        const auto delay =
            std::min(c_maxWriteRetryDelay, c_firstWriteRetryDelay * (1 << std::min(m_failedWrites - 1, 6u)));
        m_retryTimer.refresh(delay);
        return;
    }
    // Any progress resets the back-off.
    m_failedWrites = 0;
    // The offset is clamped so that a larger reported count cannot move it past the end of the
    // buffer.
    m_written = std::min(m_buffer.size(), m_written + written);
    if (isWriting()) {
        sendNextBlock();
        return;
    }
    // The completion is taken out before the call, since it may push and start the next buffer,
    // which sets a new completion.
    std::function<void()> completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) {
        completion();
    }
    // If the completion already started a buffer, prepareNext finds a write under way and returns.
    prepareNext();
}

} // namespace Morvex::HW::MCU
