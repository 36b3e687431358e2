#pragma once

// The software update from the settings menu. It asks the player's own setup API on the loopback
// address for the update state ("/sonaveraSetup/v1/softwareUpdate") and shows it: searching,
// downloading (both polled again every c_pollInterval), up to date, update available, installing,
// or an error. In "update available" play-pause starts the installation (a POST to the same path)
// and shows "Updating" until the device goes down for the update. Every entry starts over at
// searching; leaving stops the polling and drops the replies of requests still in flight.
//
// Main loop only: the poll timer and the HTTP replies run on the main loop.

#include "display/Controller.h"
#include "menu/Item.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/String.h>

#include <chrono>
#include <cstdint>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class ItemTestSeam;

class SoftwareUpdateItem : public Item
{
public:
    enum class State : uint8_t {
        Searching = 0,
        UpToDate = 1,
        Downloading = 2,
        UpdateAvailable = 3,
        Installing = 4,
        Error = 5,
    };

    static constexpr std::chrono::milliseconds c_pollInterval{1000};

    // The controller must outlive the item.
    explicit SoftwareUpdateItem(Display::Controller &controller);

    // Draws nothing: setState draws.
    void update() override;
    // In "update available": installs and returns true; else false (back to the parent).
    bool submit() override;
    // Starts over at searching.
    void enter() override;
    // Stops polling; replies still on their way are dropped.
    void leave() override;

    // Stores and shows the state; polls again after c_pollInterval while searching or downloading.
    void setState(State state);
    // Starts the poll timer, whose expiry sends the state request.
    void requestUpdateState();
    State getState() const { return m_state; }

    // The state a reply body of the state request stands for. Takes any bytes: a body that is no
    // JSON object with the texts "state" and "updateAvailable" is logged and gives Error.
    static State parseResponse(const Tools::String &body);

private:
    friend class ItemTestSeam;

    void sendStateRequest();

    Display::Controller &m_controller;
    State m_state = State::Searching;
    Tools::Expiration m_pollTimer;
    Tools::Connection m_stateRequest;
    Tools::Connection m_installRequest;

    // Test seam: the poll interval is divided by this.
    static unsigned s_timeDivisor;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
