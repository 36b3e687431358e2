/*
 * Keeps at most one packet in flight to the microcontroller and decides, on each acknowledgement
 * or time-out, whether to resend it, drop it or move to the next pending one. A hold count
 * controls all of this: sending a packet takes a hold, a successful power-state Set takes another,
 * and each FreezeGuard takes one. The queue only sends when thaw brings the count back to zero. An
 * acknowledgement time-out, a Busy status and a transient error all release the send hold while
 * the slot stays active, so the next send treats the slot as a resend candidate. An
 * acknowledgement may arrive before the write completes; onSent then finishes it.
 */
#include "Queue.h"

#include <limits>

#include <glib.h>

#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

void Queue::Thawer::operator()(Queue *queue) const
{
    // A null guard took no hold, so there is nothing to release.
    if (queue) {
        queue->thaw();
    }
}

Queue::Queue(SendFunction send, std::chrono::milliseconds ackTimeout, unsigned maxRetries)
    : m_send(std::move(send)), m_ackTimer([this] { thaw(); }, Tools::Expiration::OneShot),
      m_powerStateTimer([this] { thaw(); }, Tools::Expiration::OneShot), m_ackTimeout(ackTimeout),
      m_maxRetries(maxRetries)
{
    // Without a transport every packet counts as written at once, so the acknowledgement timer
    // still starts.
    if (!m_send) {
        m_send = [](const std::shared_ptr<Packet> &, std::function<void()> onSent) { onSent(); };
    }
}

Queue::~Queue()
{
    // Both timers call thaw on this object, so neither may fire after it is gone.
    m_ackTimer.cancel();
    m_powerStateTimer.cancel();
}

void Queue::push(std::shared_ptr<Packet> packet, Callback callback)
{
    m_pending.push(std::move(packet), std::move(callback));
    // This does nothing while a packet is in flight, because doSend holds the queue until an
    // acknowledgement or time-out arrives.
    send();
}

Queue::FreezeGuard Queue::freeze()
{
    ++m_freezeCount;
    return FreezeGuard(this);
}

bool Queue::thaw()
{
    if (m_freezeCount == 0) {
        g_critical("Queue::thaw: assertion 'm_freezeCount > 0' failed");
        return false;
    }
    // Only the release that brings the count to zero sends; the result is true when a packet went
    // out.
    if (--m_freezeCount == 0) {
        return send();
    }
    return false;
}

void Queue::setRetryHandler(RetryHandler handler)
{
    m_retryHandler = std::move(handler);
}

void Queue::update()
{
    // This has the same effect as the timer firing: the send hold is released, and send resends or
    // drops the packet.
    if (m_ackTimer.isPending() && m_ackTimer.getReadyTime() <= g_get_monotonic_time()) {
        m_ackTimer.cancel();
        thaw();
    }
}

std::chrono::milliseconds Queue::getDefaultAckTimeoutFor(uint16_t payloadLength)
{
    constexpr unsigned base = 350;
    if (payloadLength == 0) {
        return std::chrono::milliseconds(base);
    }
    // Each ten bytes add a millisecond, so 1000 bytes give 350 + 100 = 450 ms. The result never
    // exceeds 700 ms, which it reaches at 3500 bytes.
    const unsigned extra = payloadLength / 10u;
    return std::chrono::milliseconds(extra > base ? 2 * base : base + extra);
}

std::chrono::milliseconds Queue::getAckTimeout(uint16_t payloadLength) const
{
    // A fixed time-out given to the constructor takes precedence over the length-based one.
    return m_ackTimeout.count() != 0 ? m_ackTimeout : getDefaultAckTimeoutFor(payloadLength);
}

std::chrono::milliseconds Queue::getActiveTimeout() const
{
    if (!m_ackTimer.isPending()) {
        return std::chrono::milliseconds::max();
    }
    const gint64 left = m_ackTimer.getReadyTime() - g_get_monotonic_time();
    // The ready time and the clock are both in microseconds; adding 999 rounds up, so 1500 µs left
    // gives 2 ms.
    return std::chrono::milliseconds(left <= 0 ? 0 : (left + 999) / 1000);
}

bool Queue::send()
{
    if (m_freezeCount != 0) {
        return false;
    }
    // A slot that is still active here was not cleared by finishHandleAck: its acknowledgement
    // timed out, or it ended Busy or with a transient error.
    if (m_active) {
        const Packet &packet = *m_active->packet;
        // A status of -1 means no acknowledgement came. Resending after a transient error does not
        // use up a retry.
        const bool transient = m_active->status >= 0 && isTransientError(static_cast<PacketStatus>(m_active->status));
        if (!transient) {
            trace(Tracer::Warning, NoSpace, "No ACK for \"", packet.getCommandTypeAsText(), " ",
                  packet.getCommandIdAsText(), " ", packet.getCommandValue(), "\" command with transaction-id ",
                  unsigned(packet.getTransactionId()), " has been received in time.");
        }
        if (shouldRetry(*m_active)) {
            trace(Tracer::Warning, NoSpace, "resending \"", packet.getCommandTypeAsText(), " ",
                  packet.getCommandIdAsText(), "\" command");
            if (!transient) {
                ++m_active->retries;
            }
            doSend();
            return true;
        }
        trace(Tracer::Error, NoSpace, "dropping \"", packet.getCommandTypeAsText(), " ", packet.getCommandIdAsText(),
              "\" command, after it has failed terminally");
        // The packet is dropped without calling its callback; the next pending packet takes the
        // slot.
        m_active = nullptr;
        m_slot = Slot{};
    }
    if (m_pending.getSize() == 0) {
        return false;
    }
    PendingQueue::Slot next = m_pending.popNext();
    // Resetting the slot starts the retry count at zero for the new packet.
    m_slot = Slot{};
    m_slot.packet = std::move(next.packet);
    m_slot.callback = std::move(next.callback);
    doSend();
    return true;
}

bool Queue::shouldRetry(const Slot &slot) const
{
    const Packet &packet = *slot.packet;
    // A newer Set or Get with the same id waiting in the pending queue replaces this packet, so it
    // is not resent; notifications are never replaced this way.
    if (packet.getCommandType() != CommandType::Notify &&
        m_pending.hasPacket(packet.getCommandType(), packet.getCommandId())) {
        return false;
    }
    const bool retry = slot.retries < m_maxRetries;
    // For example, with three retries allowed, a packet is resent after its first three time-outs
    // and dropped at the fourth, unless the handler decides otherwise.
    return m_retryHandler ? m_retryHandler(slot.packet, retry) : retry;
}

void Queue::doSend()
{
    if (m_freezeCount != 0) {
        g_critical("Queue::doSend: assertion 'm_freezeCount == 0' failed");
        return;
    }
    // This hold keeps other packets back until the acknowledgement, its time-out or a busy delay
    // releases it.
    ++m_freezeCount;
    m_active = &m_slot;
    // A status of -1 marks that no acknowledgement has arrived yet.
    m_active->status = -1;
    m_active->sent = false;
    // The packet is kept by the slot; the send function gets its own reference for the write.
    m_send(m_active->packet, [this] { onSent(); });
}

void Queue::onSent()
{
    if (!m_active) {
        g_critical("Queue::onSent: 'm_active' should not be NULL");
        return;
    }
    trace(Tracer::Info, "transaction with transaction-id", unsigned(m_active->packet->getTransactionId()),
          "has been sent completely");
    m_active->sent = true;
    // The acknowledgement came before the write finished, so handleAck left the rest of the work
    // to this point.
    if (m_active->status != -1) {
        finishHandleAck();
    } else {
        // The time-out only starts once the bytes are out, so a slow write does not eat into it.
        m_ackTimer.refresh(getAckTimeout(m_active->packet->getPayloadLength()));
    }
}

bool Queue::handleAck(uint8_t transactionId, PacketStatus status)
{
    if (!m_active || m_active->packet->getTransactionId() != transactionId) {
        trace(Tracer::Error, "received ACK for unexpected transaction-id", unsigned(transactionId), "- ignoring it!");
        return false;
    }
    // The queue stays held until the power-state notification or an error about it comes in, or
    // 2000 ms pass; when the timer expires, its own thaw releases the hold.
    if (status == PacketStatus::NoError && m_active->packet->getCommandType() == CommandType::Set &&
        m_active->packet->getCommandId() == CommandId::PowerState) {
        trace(Tracer::Info,
              "Setting the power-state, so freeze the queue until a corresponding notification has come in");
        // A repeated acknowledgement must not stack a second hold that nothing would release.
        if (!m_powerStateTimer.isPending()) {
            ++m_freezeCount;
        }
        m_powerStateTimer.refresh(c_powerStateHoldTimeout);
    }
    m_ackTimer.cancel();
    m_active->status = static_cast<int16_t>(status);
    // The callback may push packets or even drop the last reference to the packet: keep both alive.
    const Callback callback = m_active->callback;
    const bool sent = m_active->sent;
    // handleAck finishes the packet now only if the write has completed; otherwise onSent finishes
    // it when the write does.
    if (!sent) {
        trace(Tracer::Info, "received ACK for transaction-id", unsigned(transactionId),
              "before sent confirmation - deferring thawing of queue");
    }
    try {
        if (callback) {
            callback(status);
        }
    } catch (...) {
        // The queue's bookkeeping must not be left half done, or nothing would be sent again.
        if (sent) {
            finishHandleAck();
        }
        throw;
    }
    if (sent) {
        finishHandleAck();
    }
    return true;
}

void Queue::finishHandleAck()
{
    if (m_freezeCount == 0) {
        g_critical("Queue::finishHandleAck: assertion 'm_freezeCount > 0' failed");
        return;
    }
    if (!m_active) {
        g_critical("Queue::finishHandleAck: 'm_active' should not be NULL");
        return;
    }
    const auto status = static_cast<PacketStatus>(m_active->status);
    // Busy keeps both the slot and the send hold; when the 100 ms timer fires, thaw runs send,
    // which decides whether to resend.
    if (status == PacketStatus::Busy) {
        m_ackTimer.refresh(c_maxBusyDelay);
        return;
    }
    // A transient error keeps the slot active so that the release below leads to a resend; any
    // other status, success included, ends the packet.
    if (!isTransientError(status)) {
        m_active = nullptr;
        m_slot = Slot{};
    }
    // This releases the hold that doSend took.
    thaw();
}

void Queue::handleNotify(const Packet &packet)
{
    if (packet.getCommandType() != CommandType::Notify) {
        return;
    }
    // A power-state notification ends the hold as finished; an error notification about a
    // power-state Set ends it as failed.
    const char *outcome = nullptr;
    if (packet.getCommandId() == CommandId::PowerState) {
        outcome = "finished";
    } else if (packet.getCommandId() == CommandId::Error && packet.getErrorCommandType() == CommandType::Set &&
               packet.getErrorCommandId() == CommandId::PowerState) {
        outcome = "failed";
    }
    // Only a hold that is still running is released; if the timer already expired, its own thaw
    // released the hold.
    if (outcome && m_powerStateTimer.cancel()) {
        trace(Tracer::Info, "Thawing queue again, after setting power-state request has", outcome);
        thaw();
    }
}

} // namespace Morvex::HW::MCU
