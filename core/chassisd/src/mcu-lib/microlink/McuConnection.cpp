#include "McuConnection.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <glib.h>

#include "SerialConnection.h"
#include <sonaveracpp/Tracer.h>

namespace Morvex::HW::MCU
{

using Tools::NoSpace;
using Tools::trace;
using Tools::Tracer;

McuConnection::DeviceConnectionCreator McuConnection::s_deviceConnectionCreator;

namespace
{

// The device the send queue writes to; checked before anything refers to it.
DeviceConnection &existingDevice(const std::unique_ptr<DeviceConnection> &connection)
{
    if (!connection) {
        throw std::runtime_error("McuConnection: no device connection");
    }
    return *connection;
}

} // namespace

McuConnection::McuConnection(std::unique_ptr<DeviceConnection> connection, PacketHandler &handler)
    : m_connection(std::move(connection)),
      m_parser([this](std::shared_ptr<Packet> packet) { onPacketReceived(std::move(packet)); },
               [this](PacketStatus status, uint8_t transactionId) { onPacketError(status, transactionId); }),
      m_queue([this](const std::shared_ptr<Packet> &packet,
                     std::function<void()> onSent) { m_sendQueue.push(packet, std::move(onSent)); },
              Queue::c_defaultAckTimeout, c_maxRetries),
      m_handler(handler), m_sendQueue(existingDevice(m_connection))
{
    m_connection->setReceiveCallback([this](const uint8_t *data, size_t length) {
        trace(Tracer::Info, "  received:", Tools::String::createHexString(data, length));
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
    trace(Tracer::Info, NoSpace, "pushing \"", packet->getCommandTypeAsText(), " ", packet->getCommandIdAsText(),
          "\" with value ", packet->getCommandValue(), " into pending packets queue");
    m_queue.push(packet, std::move(callback));
}

void McuConnection::sendAck(PacketStatus status, uint8_t transactionId)
{
    trace(Tracer::Info, "McuConnection: sending ACK with status", getStringFromValue(status), "for transaction-id",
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
    trace(Tracer::Info, NoSpace, "received \"", packet->getCommandTypeAsText(), " ", packet->getCommandIdAsText(),
          "\" with value ", packet->getCommandValue(), " and transaction-id ", unsigned(packet->getTransactionId()));
    if (packet->getCommandId() == CommandId::Ack) {
        // A sender's callback that throws must not end the process nor lose the bytes that follow
        // in this chunk; the queue has finished its bookkeeping before the exception reaches here.
        try {
            m_queue.handleAck(packet->getTransactionId(), ackStatusFromValue(packet->getCommandValue()));
        } catch (const std::exception &error) {
            trace(Tracer::Warning, "Unknown command id received.", error.what());
        } catch (...) {
            trace(Tracer::Warning, "Unknown command id received.", "(not a standard exception)");
        }
        return;
    }
    // Held until the acknowledgement is queued, so that it goes out before anything the handler
    // sent in reply.
    auto freeze = m_queue.freeze();
    // The handler may destroy this connection: nothing of it is touched afterwards.
    std::weak_ptr<char> alive = m_alive;
    bool acknowledged = false;
    try {
        const PacketStatus status = m_handler.handlePacket(packet);
        if (!alive.expired()) {
            sendAck(status, packet->getTransactionId());
            acknowledged = true;
            m_queue.handleNotify(*packet);
        }
    } catch (const std::exception &error) {
        trace(Tracer::Warning, "Unknown command id received.", error.what());
    } catch (...) {
        trace(Tracer::Warning, "Unknown command id received.", "(not a standard exception)");
    }
    if (alive.expired()) {
        // The queue went with the connection: its freeze is not undone.
        (void)freeze.release();
        return;
    }
    if (!acknowledged) {
        // The microcontroller learns that its packet was refused instead of resending it blindly.
        sendAck(PacketStatus::BadParameter, packet->getTransactionId());
    }
}

void McuConnection::onPacketError(PacketStatus status, uint8_t transactionId)
{
    trace(Tracer::Info, "McuConnection::onPacketError: send an ack for received transaction-id",
          unsigned(transactionId));
    sendAck(status, transactionId);
}

} // namespace Morvex::HW::MCU
