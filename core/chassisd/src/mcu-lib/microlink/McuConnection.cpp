#include "McuConnection.h"

#include <algorithm>
#include <exception>

#include <glib.h>

#include "LogPrivate.h"
#include "SerialConnection.h"

namespace Morvex::HW::MCU
{

McuConnection::DeviceConnectionCreator McuConnection::s_deviceConnectionCreator;

McuConnection::McuConnection(std::unique_ptr<DeviceConnection> connection, PacketHandler &handler)
    : m_connection(std::move(connection)),
      m_parser([this](std::shared_ptr<Packet> packet) { onPacketReceived(std::move(packet)); },
               [this](PacketStatus status, uint8_t transactionId) { onPacketError(status, transactionId); }),
      m_queue([this](const std::shared_ptr<Packet> &packet,
                     std::function<void()> onSent) { m_sendQueue.push(packet, std::move(onSent)); },
              Queue::c_defaultAckTimeout, c_maxRetries),
      m_handler(handler), m_sendQueue(*m_connection)
{
    g_assert(m_connection != nullptr);
    m_connection->setReceiveCallback([this](const uint8_t *data, size_t length) {
        Log::info("  received:", Tools::String::createHexString(data, length));
        m_parser.push(data, length);
    });
    m_connection->setClosedCallback([this] {
        if (m_connectionLost) {
            const auto lost = m_connectionLost;
            lost();
        }
    });
}

McuConnection::McuConnection(const Tools::String &deviceName, PacketHandler &handler)
    : McuConnection(createDeviceConnection(deviceName), handler)
{
}

McuConnection::~McuConnection()
{
    // The device goes first: no read or write completion may reach the parts below afterwards.
    m_connection.reset();
}

std::unique_ptr<DeviceConnection> McuConnection::createDeviceConnection(const Tools::String &deviceName)
{
    if (s_deviceConnectionCreator) {
        return s_deviceConnectionCreator(deviceName);
    }
    return std::make_unique<SerialConnection>(deviceName);
}

void McuConnection::setDeviceConnectionCreator(DeviceConnectionCreator creator)
{
    s_deviceConnectionCreator = std::move(creator);
}

void McuConnection::sendPacket(const std::shared_ptr<Packet> &packet, std::function<void(PacketStatus)> callback)
{
    Log::info(Log::NoSpace, "pushing \"", packet->getCommandTypeAsText(), " ", packet->getCommandIdAsText(),
              "\" with value ", packet->getCommandValue(), " into pending packets queue");
    m_queue.push(packet, std::move(callback));
}

void McuConnection::sendAck(PacketStatus status, uint8_t transactionId)
{
    Log::info("McuConnection: sending ACK with status", getStringFromValue(status), "for transaction-id",
              unsigned(transactionId));
    m_sendQueue.push(transactionId, status);
}

void McuConnection::setOutboundFilter(OutboundFilter filter, Queue::RetryHandler retryHandler)
{
    m_sendQueue.setOutboundFilter(std::move(filter));
    m_queue.setRetryHandler(std::move(retryHandler));
}

void McuConnection::setMaxPayloadLength(uint16_t length)
{
    m_parser.setMaxPayloadLength(length);
}

void McuConnection::setConnectionLostCallback(std::function<void()> callback)
{
    m_connectionLost = std::move(callback);
}

namespace
{

PacketStatus ackStatusFromValue(uint32_t value)
{
    // A value that does not fit the status byte must not alias a real status such as busy.
    return value > 0xFF ? PacketStatus::InvalidAckValue : static_cast<PacketStatus>(value);
}

} // namespace

void McuConnection::onPacketReceived(std::shared_ptr<Packet> packet)
{
    Log::info(Log::NoSpace, "received \"", packet->getCommandTypeAsText(), " ", packet->getCommandIdAsText(),
              "\" with value ", packet->getCommandValue(), " and transaction-id ",
              unsigned(packet->getTransactionId()));
    if (packet->getCommandId() == CommandId::Ack) {
        // A sender's callback that throws must not end the process nor lose the bytes that follow
        // in this chunk; the queue has finished its bookkeeping before the exception reaches here.
        try {
            m_queue.handleAck(packet->getTransactionId(), ackStatusFromValue(packet->getCommandValue()));
        } catch (const std::exception &error) {
            Log::warning("Unknown command id received.", error.what());
        } catch (...) {
            Log::warning("Unknown command id received.", "(not a standard exception)");
        }
        return;
    }
    // Held until the acknowledgement is queued, so that it goes out before anything the handler
    // sent in reply.
    auto freeze = m_queue.freeze();
    bool acknowledged = false;
    try {
        const PacketStatus status = m_handler.handlePacket(packet);
        sendAck(status, packet->getTransactionId());
        acknowledged = true;
        m_queue.handleNotify(*packet);
    } catch (const std::exception &error) {
        Log::warning("Unknown command id received.", error.what());
    } catch (...) {
        Log::warning("Unknown command id received.", "(not a standard exception)");
    }
    if (!acknowledged) {
        // The microcontroller learns that its packet was refused instead of resending it blindly.
        sendAck(PacketStatus::BadParameter, packet->getTransactionId());
    }
}

void McuConnection::onPacketError(PacketStatus status, uint8_t transactionId)
{
    Log::info("McuConnection::onPacketError: send an ack for received transaction-id", unsigned(transactionId));
    sendAck(status, transactionId);
}

McuConnection::SendQueue::SendQueue(DeviceConnection &connection)
    : m_connection(connection), m_retryTimer([this] { sendNextBlock(); }, Tools::Expiration::OneShot)
{
}

void McuConnection::SendQueue::push(const std::shared_ptr<Packet> &packet, std::function<void()> writeCompletion)
{
    m_packets.push_back(PacketEntry{packet, std::move(writeCompletion)});
    prepareNext();
}

void McuConnection::SendQueue::push(uint8_t transactionId, PacketStatus status)
{
    m_acks.push_back(AckEntry{transactionId, status});
    prepareNext();
}

void McuConnection::SendQueue::setOutboundFilter(OutboundFilter filter)
{
    m_filter = std::move(filter);
}

void McuConnection::SendQueue::prepareNext()
{
    if (isWriting()) {
        return;
    }
    if (!m_acks.empty()) {
        const AckEntry ack = m_acks.front();
        m_acks.pop_front();
        const Packet packet(CommandType::Notify, CommandId::Ack, static_cast<uint32_t>(ack.status), ack.transactionId);
        initSendBuffer(packet, nullptr);
    } else if (!m_packets.empty()) {
        PacketEntry entry = std::move(m_packets.front());
        m_packets.pop_front();
        initSendBuffer(*entry.packet, std::move(entry.writeCompletion));
    } else {
        return;
    }
    Log::info("   sending:",
              Tools::String::createHexString(m_buffer.data(), std::min(m_buffer.size(), sizeof(PacketHeader))));
    sendNextBlock();
}

void McuConnection::SendQueue::initSendBuffer(const Packet &packet, std::function<void()> completion)
{
    Log::info(Log::NoSpace, "pushing \"", packet.getCommandTypeAsText(), " ", packet.getCommandIdAsText(),
              "\" with value ", packet.getCommandValue(), " and transaction-id ", unsigned(packet.getTransactionId()),
              " into serial connection queue");
    m_written = 0;
    m_completion = std::move(completion);
    packet.writePacket(m_buffer);
    if (m_filter) {
        m_filter(m_buffer);
    }
}

void McuConnection::SendQueue::sendNextBlock()
{
    m_connection.send(m_buffer.data() + m_written, m_buffer.size() - m_written,
                      [this](size_t written) { onSent(written); });
}

void McuConnection::SendQueue::onSent(size_t written)
{
    if (written == 0 && isWriting()) {
        // A failing device fails again at once: wait, longer after every failure, instead of
        // spinning on it.
        ++m_failedWrites;
        const auto delay =
            std::min(c_maxWriteRetryDelay, c_firstWriteRetryDelay * (1 << std::min(m_failedWrites - 1, 6u)));
        m_retryTimer.refresh(delay);
        return;
    }
    m_failedWrites = 0;
    m_written = std::min(m_buffer.size(), m_written + written);
    if (isWriting()) {
        sendNextBlock();
        return;
    }
    std::function<void()> completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) {
        completion();
    }
    prepareNext();
}

} // namespace Morvex::HW::MCU
