#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

#include "DeviceConnection.h"
#include "Packet.h"
#include "PacketHandler.h"
#include "PacketParser.h"
#include "Queue.h"
#include "SendQueue.h"

namespace Morvex::HW::MCU
{

// The link to the microcontroller as its users see it: packets sent with acknowledgement and
// retries, received packets validated, handed to the packet handler and acknowledged with the
// status it returns. Runs entirely on the main loop.
class McuConnection
{
public:
    using DeviceConnectionCreator = std::function<std::unique_ptr<DeviceConnection>(const Tools::String &)>;
    using OutboundFilter = SendQueue::OutboundFilter;

    static constexpr unsigned c_maxRetries = 2;

    // The handler must outlive the connection; it may destroy the connection while it handles a
    // packet (nothing is acknowledged then). Throws std::runtime_error without a device.
    McuConnection(std::unique_ptr<DeviceConnection> connection, PacketHandler &handler);
    // Throws std::runtime_error when the device cannot be opened.
    McuConnection(const Tools::String &deviceName, PacketHandler &handler);
    ~McuConnection();

    McuConnection(const McuConnection &) = delete;
    McuConnection &operator=(const McuConnection &) = delete;

    static std::unique_ptr<DeviceConnection> createDeviceConnection(const Tools::String &deviceName);
    // For simulations and tests; applies to connections constructed afterwards.
    static void setDeviceConnectionCreator(DeviceConnectionCreator creator);

    // The callback receives the status of every acknowledgement of the packet; it is never called
    // for a packet that is dropped, pruned or still queued when the connection goes.
    void sendPacket(const std::shared_ptr<Packet> &packet, std::function<void(PacketStatus)> callback);
    void sendAck(PacketStatus status, uint8_t transactionId);

    // The filter sees (and may change) every wire image before it is written.
    void setOutboundFilter(OutboundFilter filter, Queue::RetryHandler retryHandler);
    void setMaxPayloadLength(uint16_t length);
    // Called once when the device reports that its peer has gone.
    void setConnectionLostCallback(std::function<void()> callback);

    void onPacketReceived(std::shared_ptr<Packet> packet);
    void onPacketError(PacketStatus status, uint8_t transactionId);

private:
    std::unique_ptr<DeviceConnection> m_connection;
    PacketParser m_parser;
    Queue m_queue;
    PacketHandler &m_handler;
    SendQueue m_sendQueue;
    std::function<void()> m_connectionLost;
    // Expires with the connection; tells whether the packet handler destroyed it.
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);

    static DeviceConnectionCreator s_deviceConnectionCreator;
};

} // namespace Morvex::HW::MCU
