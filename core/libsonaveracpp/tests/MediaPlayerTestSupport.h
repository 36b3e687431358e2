#pragma once

// Helpers of the media-player tests: a program's player that records what the bus asks of it,
// and a bus-name check through a connection of the test's own.

#include "DbusTestSupport.h"
#include "OutsideProcess.h"

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/MediaPlayerService.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace MediaPlayerTestSupport
{

using namespace OutsideProcessTesting;
using Morvex::Tools::CPointer;

// Whether the bus name has an owner, asked through a connection of the test's own.
inline bool nameHasOwner(GDBusConnection *connection, const std::string &name)
{
    DbusTestSupport::CallResult result =
        DbusTestSupport::call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (result.reply) {
        g_variant_get(result.reply.get(), "(b)", &owned);
    }
    return owned != FALSE;
}

// A program's player: records every operation the bus asks of it.
class TestPlayer : public Morvex::Tools::MediaPlayer::MediaPlayerService
{
public:
    explicit TestPlayer(Morvex::Tools::PlaybackContext context = Morvex::Tools::PlaybackContext::Sonavera)
        : MediaPlayerService(context)
    {
    }

    void play() override
    {
        calls.push_back("play");
        if (failing) {
            throw std::runtime_error("no stream to play");
        }
    }
    void pause() override { calls.push_back("pause"); }
    void previous() override { calls.push_back("previous"); }
    void next() override { calls.push_back("next"); }
    void seek(uint32_t position) override { calls.push_back("seek " + std::to_string(position)); }
    void setRepeatMode(Morvex::Tools::MediaPlayer::RepeatMode mode) override
    {
        calls.push_back(std::string("repeat ") + Morvex::Tools::MediaPlayer::getRepeatModeAsString(mode));
    }
    void setShuffleMode(Morvex::Tools::MediaPlayer::ShuffleMode mode) override
    {
        calls.push_back(std::string("shuffle ") + Morvex::Tools::MediaPlayer::getShuffleModeAsString(mode));
    }

    std::vector<std::string> calls;
    bool failing = false;
};

} // namespace MediaPlayerTestSupport
