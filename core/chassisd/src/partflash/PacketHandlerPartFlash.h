/*
 * Declares a PacketHandlerFlash for one component that keeps one std::function per kind of
 * notification. The flasher sets them through the setters, and handlePacket calls them. Each
 * setter moves its function in and replaces any earlier one, which lets PartFlash swap the
 * checksum callback between the check before flashing and the one after reset.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <microlink/PacketHandlerFlash.h>
#include <sonaveracpp/HardwareEnums.h>

namespace Morvex::HW::MCU
{

// Turns what the microcontroller reports during a flashing run into the flasher's callbacks.
// Every packet is acknowledged without error; an empty callback is skipped.
class PacketHandlerPartFlash : public PacketHandlerFlash
{
public:
    using ChecksumCallback = std::function<void(Component, const uint8_t *data, uint16_t length)>;
    using ResetCallback = std::function<void(Component)>;
    using PreparedCallback = std::function<void()>;
    using PowerStateCallback = std::function<void(McuPowerState)>;
    using ErrorCallback = std::function<void(CommandType, CommandId, ErrorCode)>;
    using DataWrittenCallback = std::function<void()>;

    // The component compared with the low byte of incoming values; a mismatch only logs a warning.
    explicit PacketHandlerPartFlash(Component component) : m_component(component) {}

    PacketStatus handlePacket(std::shared_ptr<Packet> packet) override;

    // These two callbacks are stored by the base handler, not in this class's members.
    void setBootloaderSyncCallback(std::function<void()> callback) { m_bootloaderSyncCallback = std::move(callback); }
    void setApplicationSyncCallback(std::function<void()> callback) { m_applicationSyncCallback = std::move(callback); }
    void setDataWrittenCallback(DataWrittenCallback callback) { m_dataWrittenCallback = std::move(callback); }
    void setChecksumCallback(ChecksumCallback callback) { m_checksumCallback = std::move(callback); }
    void setResetCallback(ResetCallback callback) { m_resetCallback = std::move(callback); }
    void setPreparedCallback(PreparedCallback callback) { m_preparedCallback = std::move(callback); }
    void setPowerStateCallback(PowerStateCallback callback) { m_powerStateCallback = std::move(callback); }
    void setErrorCallback(ErrorCallback callback) { m_errorCallback = std::move(callback); }

    Component getComponent() const { return m_component; }

private:
    void handleErrorNotification(const Packet &packet);

    // The link's flash handler keeps only the two sync callbacks; the chunk confirmation is ours.
    DataWrittenCallback m_dataWrittenCallback;
    ChecksumCallback m_checksumCallback;
    ResetCallback m_resetCallback;
    PreparedCallback m_preparedCallback;
    PowerStateCallback m_powerStateCallback;
    ErrorCallback m_errorCallback;
    Component m_component;
};

} // namespace Morvex::HW::MCU
