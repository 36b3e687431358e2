#pragma once

// The settings menu of the display soundbar and its first-setup language screen: the tree of the
// menu's entries (get), the factory that makes the item of each entry type (createMenuItem, types
// 0 to 32), the menu controller the hardware handler drives (Controller, made by create) and the
// first-setup screen (OnboardingController, made by createOnboardingController). No instance state.
//
// The hardware handler makes one of the two controllers once its display controller exists,
// offers it every button event first (handleButtonStateChange) and handles an event itself only
// when the controller did not consume it. Everything here runs on the daemon's main loop: the
// handler's button path, its property commits (which reach the controllers through the adapter's
// subscriptions) and main-loop timers. The display controller must outlive the controllers; each
// controller keeps its own adapter, bound to the handler, which must outlive it too.

#include "display/Controller.h"
#include "display/InterfaceAdapter.h"
#include "menu/Item.h"
#include "menu/ItemDesc.h"
#include "menu/MenuController.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>
#include <sonaveracpp/ExternalSpeakers.h>
#include <sonaveracpp/HardwareEnums.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Morvex
{
namespace HW
{
namespace Menu
{

class ItemTestSeam;

class Q250SoundbarMenuDefinition
{
public:
    // The item ids of the settings menu (0: no id).
    enum class Id : uint8_t {
        RearSettings = 1,      // the five rear settings (stereo upmix, levels, distances)
        RearsPairing = 2,      // the rears' "Pairing" entry
        SubwooferSettings = 3, // subwoofer level, distance and phase
        SubwooferPairing = 4,  // the subwoofer's "Pairing" entry
        SpeakerDependent = 5,  // the "Balance" and "Calib." entries of the balance and calibration items
        SpeakerMissing = 6,    // the "Balance" and "Calib." entries of the missing-speaker notice
        RearsGroup = 7,        // the "Rears" group
        SubwooferGroup = 8,    // the "Ext.Sub" group
        InfoPage = 9,          // the status information item
        SpeakerAware = 10,     // the pairing and calibration items that follow "external-speakers"
    };

    class Controller;
    class OnboardingController;

    Q250SoundbarMenuDefinition() = delete;

    // The settings menu's description.
    static const ItemDesc &get();
    // The first-setup screen's description: one top-level language entry (type 32).
    static const ItemDesc &getOnboardingDefinition();

    static std::unique_ptr<Controller> create(Display::InterfaceAdapter adapter, Display::Controller &display);
    // onFinished is required: the screen calls it when it closes (see OnboardingController).
    static std::unique_ptr<OnboardingController>
    createOnboardingController(Display::InterfaceAdapter adapter, Display::Controller &display,
                               const std::function<void(Button)> &onFinished);

    // A static entry (type 0) with the texts and id whose only child is an entry of the given type
    // with childId and no texts: a setting's name and, one level down, the item that shows and
    // changes it.
    static ItemDesc createSettingItem(Display::Strings::Id label, Display::Strings::Id description, uint8_t type,
                                      Id id = Id{0}, Id childId = Id{0});

    // The item of the description's type, bound to the adapter and the display controller, both of
    // which must outlive it. Null, with the error log "Unknown menu item type:", for a type
    // outside 0 to 32.
    static std::unique_ptr<Item> createMenuItem(const ItemDesc &description, Display::InterfaceAdapter &adapter,
                                                Display::Controller &display);
};

// The settings menu. Beyond the framework's keys, "remote-multipurpose" opens the menu straight on
// the status information page, and closes it when it is open. Opening clears the popup layer;
// closing clears the menu layer, so the display falls back to what lies below.
//
// The speaker entries follow the connected speakers ("external-speakers"; a value that cannot be
// read as a speaker set counts as none): the rear settings need a rear, the subwoofer settings the
// subwoofer, the balance and calibration items any speaker (else their notice variants show), the
// rears' pairing entry shows until both rears are there, and the subwoofer's while it is missing
// and its connection type is "Wireless". A pairing that succeeds ends on the settings of the
// paired speakers; a pairing that timed out returns to its "Pairing" entry once "speaker-pairing"
// goes off. Until the first "external-speakers" value every entry is enabled.
class Q250SoundbarMenuDefinition::Controller : public MenuController
{
public:
    // Takes the adapter over, builds the menu and subscribes to the speaker properties. The menu
    // starts closed.
    Controller(Display::InterfaceAdapter adapter, Display::Controller &display);

    void open() override;
    void close() override;
    bool handleButtonStateChange(Button button, ButtonState state) override;
    std::unique_ptr<Item> createItem(const ItemDesc &description) override;

    // Passes the speakers on to the speaker-aware items and enables the entries that depend on
    // them.
    void onExternalSpeakersChanged(const ExternalSpeakers &speakers);

private:
    void onSubwooferConnectionTypeChanged(SubwooferConnectionType type);
    void onSpeakerPairingChanged(SpeakerPairing pairing);
    void enable(Id id, bool enabled);
    Item *findFirst(Id id) const;

    Display::InterfaceAdapter m_adapter;
    Display::Controller &m_display;
    // The last "subwoofer-connection-type" was Wireless.
    bool m_subwooferWireless = false;
    // Last, so that the subscriptions end before anything else of the controller goes.
    std::vector<Tools::Connection> m_connections;
};

// The first-setup screen: a greeting ("Hi", 3500 ms), a bilingual prompt to choose the display
// language that scrolls again every c_promptInterval until the user changes the language, and the
// language choice itself (plus and minus write "display-language" at once). Only short releases
// act, and the first one while the greeting or the prompt is on top only dismisses it.
// "remote-power" or "remote-play-pause" closes the screen; while it is open it consumes every
// button.
//
// close() calls onFinished with the key that ended the screen ("remote-power" when the owner
// closes it itself), as the very last thing it does: the owner may destroy the screen inside the
// callback.
class Q250SoundbarMenuDefinition::OnboardingController : public MenuController
{
public:
    static constexpr std::chrono::milliseconds c_greetingDuration{3500};
    static constexpr std::chrono::milliseconds c_promptInterval{17000};

    OnboardingController(Display::InterfaceAdapter adapter, Display::Controller &display,
                         const std::function<void(Button)> &onFinished);

    // Greeting, prompt, then the language entry.
    void open() override;
    // Stops the prompt, leaves the language entry, clears the screen's layers, then onFinished.
    void close() override;
    bool handleButtonStateChange(Button button, ButtonState state) override;
    std::unique_ptr<Item> createItem(const ItemDesc &description) override;

    // Scrolls the prompt once and starts its timer (again).
    void showInfo();
    // Stops the prompt and moves; always true.
    bool handle(Direction direction);

private:
    friend class ItemTestSeam;

    // Cancels the prompt timer, then navigates. The screen may be gone when it returns (a closing
    // move calls onFinished).
    void stopPromptAndNavigate(Direction direction);

    Display::InterfaceAdapter m_adapter;
    Display::Controller &m_display;
    std::function<void(Button)> m_onFinished;
    Tools::Expiration m_promptTimer;
    Button m_endButton = Button::RemotePower;

    // Test seam: the prompt interval is divided by this.
    static unsigned s_timeDivisor;
};

} // namespace Menu
} // namespace HW
} // namespace Morvex
