#pragma once

#include <sonaveradsp/DriftCompensator.h>

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

namespace Morvex
{

// Trims the hardware audio clock through a DAC in sysfs: every 100 ms on the main loop the latest
// frame delta d becomes the DAC value (d + 2) * 1024, held to 0..4095, written as text when it
// changed.
class HardwareDriftCompensator : public DriftCompensator
{
public:
    // The DAC behind the older and the newer kernel driver.
    static constexpr const char *s_legacyDevicePath = "/sys/bus/spi/drivers/dac7512/spi0.2/value";
    static constexpr const char *s_devicePath =
        "/sys/devices/platform/spi/spi_master/spi0/spi0.2/iio:device0/out_voltage0_raw";

    // Opens the first of the two files that opens; without either, a fatal log entry and a
    // compensator that never writes.
    HardwareDriftCompensator(const char *legacyDevicePath = s_legacyDevicePath, const char *devicePath = s_devicePath);
    ~HardwareDriftCompensator() override;

    void start() override;
    void stop() override;

    // The DAC value of a frame delta.
    static int dacValueOf(int frameDelta);

protected:
    // One pass; false when it ended the cycle (stopped or without a device).
    bool writeClock();

private:
    Tools::Expiration m_timer;
    int m_fd = -1;
    Tools::String m_path;
};

} // namespace Morvex
