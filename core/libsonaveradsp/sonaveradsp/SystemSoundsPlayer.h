#pragma once

#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/SystemSound.h>

#include <cstdint>
#include <map>
#include <memory>

namespace Morvex
{

class Chain;

// The control side of the system sounds: plays a sound once into a chain, or repeats it at an
// interval until it is stopped. A repetition is registered first and started later, so that a
// caller can take loops before the chain is ready and start them all once it is.
//
// Main loop only. Ids come from one counter of the process, from 1, and are never reused.
class SystemSoundsPlayer
{
public:
    // Shorter intervals are raised to this: an interval of 0 would play on every pass of the
    // main loop.
    static constexpr unsigned c_minimumIntervalMs = 100;

    SystemSoundsPlayer() = default;
    SystemSoundsPlayer(const SystemSoundsPlayer &) = delete;
    SystemSoundsPlayer &operator=(const SystemSoundsPlayer &) = delete;
    virtual ~SystemSoundsPlayer();

    void play(SystemSound sound, Chain *chain);
    // The sound does not play until startRepeatingSound; interval in milliseconds. A value that
    // names no sound is refused with a warning and gets the id 0, which is never registered.
    uint32_t registerRepeatingSound(SystemSound sound, unsigned interval);
    // The first play follows on the next idle pass of the main loop.
    void startRepeatingSound(uint32_t id, Chain *chain);
    // Starts every registered repetition not yet started, in ascending id order.
    void startAllPendingSounds(Chain *chain);
    void stopRepeatingSound(uint32_t id);

    // Registered repetitions, started or not.
    size_t getNumRepeatingSounds() const { return m_repeatingSounds.size(); }

private:
    struct RepeatData {
        Chain *chain = nullptr;
        // Expiration neither copies nor moves; one-shot, re-armed after each play.
        std::unique_ptr<Tools::Expiration> timer;
        SystemSound sound = SystemSound::Ok;
        unsigned interval = 0;
        bool started = false;
    };

    static uint32_t getNextId();

    std::map<uint32_t, RepeatData> m_repeatingSounds;
};

} // namespace Morvex
