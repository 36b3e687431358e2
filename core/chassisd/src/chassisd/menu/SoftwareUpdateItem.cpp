/*
 * Each state is drawn on the menu layer by setState, and only Searching and Downloading arm the
 * one-shot poll timer. Its expiry sends the GET, and the reply goes through parseResponse back
 * into setState, so polling repeats every c_pollInterval until a reply gives a state that does not
 * poll. submit sends the install POST only from UpdateAvailable. leave cancels the timer and
 * disconnects both requests, so no reply lambda, which captures this, runs afterwards.
 */
#include "menu/SoftwareUpdateItem.h"

#include "display/LayerData.h"

#include <sonaveracpp/Http.h>
#include <sonaveracpp/HttpApi.h>
#include <sonaveracpp/Tracer.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::LayerData;
using Display::Strings;
using Tools::trace;
using Tools::Tracer;

namespace
{

// The player's own setup API, called as a device calls another.
constexpr const char *c_host = "127.0.0.1";

// Each request builds its host and its auth info afresh from the loopback address.
Tools::HttpApi::Host host()
{
    return Tools::HttpApi::Host(c_host);
}

Tools::HttpApi::XAuthInfo auth()
{
    return Tools::HttpApi::XAuthInfo(c_host);
}

LayerData scrollForever(Strings::Id id)
{
    // The duration is set to c_forever here, unlike the Error state, which keeps the plain
    // scroll's default.
    LayerData data = LayerData::scroll(id);
    data.duration = LayerData::c_forever;
    return data;
}

LayerData text(Strings::Id id, uint8_t alignment)
{
    // The label alone, not scrolled, with the alignment passed as a raw value: Searching uses 1
    // and Updating uses 0.
    LayerData data(id, Strings::Id::Empty, Strings::Id::Empty);
    data.alignment = MCU::DisplayAlignment{alignment};
    return data;
}

} // namespace

// At 1 the poll waits the full 1000 ms; only the friend test seam changes it.
unsigned SoftwareUpdateItem::s_timeDivisor = 1;

// The timer is one-shot, so each expiry sends exactly one request, and the next poll is armed only
// when setState gets Searching or Downloading again.
SoftwareUpdateItem::SoftwareUpdateItem(Display::Controller &controller)
    : m_controller(controller), m_pollTimer([this] { sendStateRequest(); }, Tools::Expiration::OneShot)
{
}

void SoftwareUpdateItem::update() {}

void SoftwareUpdateItem::enter()
{
    // The first request goes out one poll interval after entry, not at once.
    setState(State::Searching);
}

void SoftwareUpdateItem::leave()
{
    // The timer is cancelled first so that no new request starts; the disconnects then drop any
    // reply still pending.
    m_pollTimer.cancel();
    m_stateRequest.disconnect();
    m_installRequest.disconnect();
}

void SoftwareUpdateItem::setState(State state)
{
    // The state is stored before drawing, so submit and getState already see it.
    m_state = state;
    switch (state) {
    case State::Searching:
        m_controller.setLayer(Display::Layer::Menu, text(Strings::Id::Searching, 1));
        // For example, a reply with state "downloading" leads here again through Downloading,
        // while "ready-for-update" gives UpdateAvailable, which stays without polling until submit
        // or leave.
        requestUpdateState();
        break;
    case State::UpToDate:
        m_controller.setLayer(Display::Layer::Menu, scrollForever(Strings::Id::SoftwareUpToDate));
        break;
    case State::Downloading:
        m_controller.setLayer(Display::Layer::Menu, scrollForever(Strings::Id::Downloading));
        requestUpdateState();
        break;
    case State::UpdateAvailable:
        m_controller.setLayer(Display::Layer::Menu, scrollForever(Strings::Id::UpdateAvailable));
        break;
    case State::Installing:
        m_controller.setLayer(Display::Layer::Menu, text(Strings::Id::Updating, 0));
        break;
    case State::Error:
        m_controller.setLayer(Display::Layer::Menu, LayerData::scroll(Strings::Id::SomethingWentWrong));
        break;
    }
}

void SoftwareUpdateItem::requestUpdateState()
{
    // With the divisor at 1, the request goes out 1000 ms after this call.
    m_pollTimer.refresh(c_pollInterval / s_timeDivisor);
}

void SoftwareUpdateItem::sendStateRequest()
{
    // The connection lives in this item: leaving or destroying it drops the reply.
    m_stateRequest = Tools::Http::invoke(Tools::HttpApi::Setup::v1::getSoftwareUpdate(host(), auth()),
                                         [this](std::error_code error, const Tools::String &body) {
                                             // A transport error ends the cycle on Error, which
                                             // does not poll again.
                                             if (error)
                                                 setState(State::Error);
                                             else
                                                 setState(parseResponse(body));
                                         });
}

bool SoftwareUpdateItem::submit()
{
    // During Searching or Downloading, for instance, submit sends nothing and returns false.
    if (m_state != State::UpdateAvailable)
        return false;
    setState(State::Installing);
    m_installRequest = Tools::Http::invoke(Tools::HttpApi::Setup::v1::postSoftwareUpdate(host(), auth()),
                                           [this](std::error_code error, const Tools::String &) {
                                               // Success leaves "Updating" until the device goes down.
                                               if (error)
                                                   setState(State::Error);
                                           });
    return true;
}

SoftwareUpdateItem::State SoftwareUpdateItem::parseResponse(const Tools::String &body)
{
    // A parse error, a missing key or a non-string value all throw from the JSON library, and each
    // lands in the catch below as Error.
    try {
        // The JSON reader takes a NUL byte for the end of its input, so "{...}\0anything" would
        // pass; no JSON text holds one.
        if (body.find('\0') != std::string::npos)
            throw std::invalid_argument("the reply holds a NUL byte");
        const nlohmann::json reply = nlohmann::json::parse(body);
        const std::string state = reply.at("state").get<std::string>();
        const std::string updateAvailable = reply.at("updateAvailable").get<std::string>();
        // "updateAvailable" wins over "state": {"state":"downloading","updateAvailable":"no"}
        // gives UpToDate.
        if (updateAvailable == "no")
            return State::UpToDate;
        if (updateAvailable == "server-unreachable" || updateAvailable == "download-failed")
            return State::Error;
        if (state == "downloading")
            return State::Downloading;
        if (state == "ready-for-update")
            return State::UpdateAvailable;
        if (state == "installing")
            return State::Installing;
        // Any other pair, for example state "idle" with updateAvailable "yes", gives Searching,
        // which polls again.
        return State::Searching;
    } catch (const std::exception &error) {
        trace(Tracer::Error, "SoftwareUpdateItem: unable to parse JSON:", error.what());
        return State::Error;
    }
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
