// Input device data as a pipe delivers it: any bytes, in any cut. Whole records must come out in
// order and the rest wait for the next read; the records then go through the button debouncing
// and mapping and the encoder's sum.

#include "ButtonHandler.h"
#include "InputDeviceWatcher.h"
#include "RotaryEncoderHandler.h"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

using namespace Morvex::HW;

class FuzzWatcher : public InputDeviceWatcher
{
public:
    FuzzWatcher() : InputDeviceWatcher(Morvex::Tools::Hardware::Buttons) {}

    void onInputDeviceEvent(GIOChannel *channel) override
    {
        for (const input_event &event : readRecords(channel)) {
            ++records;
            if (event.type == EV_KEY)
                ButtonHandler::get().onButtonPressedOrReleased(event);
            else if (event.type == EV_REL && event.code == REL_X)
                RotaryEncoderHandler::get().encoderChange(event.value);
        }
    }

    uint64_t records = 0;
};

struct Harness {
    Harness()
    {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        reader = fds[0];
        writer = fds[1];
        channel = g_io_channel_unix_new(reader);
        g_io_channel_set_encoding(channel, nullptr, nullptr);
        g_io_channel_set_buffered(channel, FALSE);
    }

    int pending() const
    {
        int bytes = 0;
        ioctl(reader, FIONREAD, &bytes);
        return bytes;
    }

    int reader;
    int writer;
    GIOChannel *channel;
    FuzzWatcher watcher;
    uint64_t written = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness harness;
    // The first byte cuts the input in two writes, like a reader that catches a writer midway.
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    const size_t chunk[2] = {cut, size - cut};
    const uint8_t *at = data;
    for (size_t part : chunk) {
        if (part > 16384)
            part = 16384;
        if (part > 0 && write(harness.writer, at, part) != ssize_t(part))
            std::abort();
        harness.written += part;
        at += part;
        while (harness.pending() > 0)
            harness.watcher.onInputDeviceEvent(harness.channel);
    }
    // Every whole record came out; what is left is less than one.
    const uint64_t consumed = harness.watcher.records * sizeof(input_event);
    if (consumed > harness.written || harness.written - consumed >= sizeof(input_event))
        std::abort();
    return 0;
}
