#pragma once

#include <sonaveradsp/DriftCompensator.h>
#include <sonaveradsp/FixedPointClosedLoopControl.h>

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

#include <alsa/asoundlib.h>

namespace Morvex
{

// Drives the sound driver's integer mixer control "Drift compensator" through a PID controller:
// every 100 ms on the main loop the latest frame delta is one controller step, and the output's
// integer part is written when it changed. A positive delta drives the control downwards.
class AlsaDriftCompensator : public DriftCompensator
{
public:
    static constexpr const char *s_controlName = "Drift compensator";

    // Opens the control device (the ALSA device name); without it or the control, a fatal log
    // entry and a compensator that never writes.
    explicit AlsaDriftCompensator(const char *device = "default");
    // Writes 0 to the control.
    ~AlsaDriftCompensator() override;

    void start() override;
    void stop() override;

    const FixedPointClosedLoopControl &getControl() const { return m_control; }

protected:
    // One pass; false when it ended the cycle (stopped or without a control).
    bool writeClock();
    bool initAlsaControl();
    void resetDriftCompensator();

private:
    Tools::Expiration m_timer;
    FixedPointClosedLoopControl m_control;
    snd_ctl_t *m_ctl = nullptr;
    snd_ctl_elem_value_t *m_ctlValue = nullptr;
};

} // namespace Morvex
