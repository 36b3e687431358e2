/*
 * Plays system sounds into a chain by triggering its "system-sounds" module, either once or
 * repeatedly on timers. A repetition is an entry of m_repeatingSounds keyed by an id from a
 * process-wide counter: registerRepeatingSound creates the entry with an unarmed one-shot timer,
 * startRepeatingSound sets the chain and a callback that plays and re-arms the timer, and
 * stopRepeatingSound erases the entry, which destroys its timer. Start may come any time after
 * register, and stop needs no start first.
 */
#include <sonaveradsp/SystemSoundsPlayer.h>

#include <sonaveradsp/Chain.h>
#include <sonaveradsp/Sounds.h>

#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace Morvex
{

using Tools::trace;
using Tools::Tracer;

SystemSoundsPlayer::~SystemSoundsPlayer() = default;

// fetch_add returns the value before the increment, so the first call gets 1, the next 2, and so
// on. Concurrent calls also get distinct ids.
uint32_t SystemSoundsPlayer::getNextId()
{
    static std::atomic<uint32_t> s_nextId{1};
    return s_nextId.fetch_add(1);
}

void SystemSoundsPlayer::play(SystemSound sound, Chain *chain)
{
    if (!chain) {
        trace(Tracer::Warning, "SystemSoundsPlayer::play(): no chain provided");
        return;
    }
    // Checked before the chain lookup, so an invalid sound value never reaches Sounds::trigger.
    if (!Sounds::isSound(static_cast<int>(sound))) {
        trace(Tracer::Warning, "SystemSoundsPlayer::play(): no system sound", static_cast<int>(sound));
        return;
    }
    // A module with that id that is not a Sounds also ends in the warning, because the cast then
    // yields null.
    if (auto sounds = std::dynamic_pointer_cast<Sounds>(chain->tryFindModule("system-sounds"))) {
        sounds->trigger(sound);
    } else {
        trace(Tracer::Warning, "SystemSoundsPlayer::play(): could not find module system-sounds");
    }
}

uint32_t SystemSoundsPlayer::registerRepeatingSound(SystemSound sound, unsigned interval)
{
    if (!Sounds::isSound(static_cast<int>(sound))) {
        trace(Tracer::Warning, "SystemSoundsPlayer::registerRepeatingSound(): no system sound",
              static_cast<int>(sound));
        return 0;
    }
    const uint32_t id = getNextId();
    // operator[] default-constructs the entry; ids are never handed out twice, so this never
    // overwrites an existing repetition.
    RepeatData &entry = m_repeatingSounds[id];
    entry.timer = std::make_unique<Tools::Expiration>(Tools::Expiration::OneShot);
    entry.sound = sound;
    // For example, an interval of 20 is stored as 100, and 250 stays 250.
    entry.interval = std::max(interval, c_minimumIntervalMs);
    return id;
}

void SystemSoundsPlayer::startRepeatingSound(uint32_t id, Chain *chain)
{
    auto found = m_repeatingSounds.find(id);
    if (found == m_repeatingSounds.end()) {
        trace(Tracer::Warning, "SystemSoundsPlayer::startRepeatingSound(): no sound with id", id, "registered");
        return;
    }
    RepeatData &entry = found->second;
    // On a repeated start the chain and the callback are replaced and the timer is re-armed.
    entry.chain = chain;
    // The entry outlives its timer's callbacks: erasing it destroys the timer, which cancels it.
    *entry.timer = [this, &entry] {
        play(entry.sound, entry.chain);
        entry.timer->refresh(std::chrono::milliseconds(entry.interval));
    };
    // Only this first arming has no interval; each later play re-arms with entry.interval from
    // inside the callback.
    entry.timer->refresh();
    entry.started = true;
}

void SystemSoundsPlayer::startAllPendingSounds(Chain *chain)
{
    // startRepeatingSound neither inserts nor erases, so iterating the map while calling it is
    // fine.
    for (auto &[id, entry] : m_repeatingSounds) {
        if (!entry.started) {
            startRepeatingSound(id, chain);
        }
    }
}

void SystemSoundsPlayer::stopRepeatingSound(uint32_t id)
{
    // erase returns the number of entries removed, so 0 means the id was unknown, for example 0
    // itself or an id already stopped.
    if (m_repeatingSounds.erase(id) == 0) {
        trace(Tracer::Warning, "SystemSoundsPlayer::stopRepeatingSound(): sound with id", id,
              "neither registered nor started");
    }
}

} // namespace Morvex
