/*
 * Describes the soundbar's settings and onboarding menus as static description trees, and turns
 * each description's numeric type into a concrete item. Each setting is a static entry with a
 * single typed child below it. The ids on entries and children are group tags that the Controller
 * enables, disables or searches as a block. The Controller follows the external speakers, the
 * subwoofer connection type and the pairing state through the adapter. It forwards speaker sets to
 * speaker-aware items, switches tagged items on and off, and moves the cursor when a pairing
 * succeeds or ends. The onboarding controller reuses createMenuItem, so both menus share one type
 * table.
 */
#include "menu/Q250SoundbarMenuDefinition.h"

#include "display/LayerData.h"
#include "menu/AutoStandbyDelayItem.h"
#include "menu/DisplayBrightnessItem.h"
#include "menu/DistanceItem.h"
#include "menu/EnumItem.h"
#include "menu/InfoItem.h"
#include "menu/LedBrightnessItem.h"
#include "menu/LevelItem.h"
#include "menu/LipSyncItem.h"
#include "menu/PairingItem.h"
#include "menu/ResetItem.h"
#include "menu/SoftwareUpdateItem.h"
#include "menu/SoftwareVersionItem.h"
#include "menu/SpeakerCalibrationItem.h"
#include "menu/SpeakerMissingItem.h"
#include "menu/StaticItem.h"
#include "menu/SubwooferPhaseItem.h"
#include "menu/ThreeBandEqualizerItem.h"

#include <sonaveracpp/ChassisdProperties.h>
#include <sonaveracpp/Tracer.h>

#include <exception>
#include <map>
#include <utility>

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::Strings;
using Tools::trace;
using Tools::Tracer;
using S = Strings::Id;
using MenuId = Q250SoundbarMenuDefinition::Id;
// The framework's item id, which the definition's own Id hides inside the class.
using ItemId = Morvex::HW::Menu::Id;

namespace
{

// The definition's enum value passes through unchanged as long as it fits in a uint8_t.
ItemId toId(MenuId id)
{
    return ItemId(static_cast<uint8_t>(id));
}

// A group: a static entry whose children follow.
ItemDesc group(S label, S description, std::vector<ItemDesc> children, MenuId id = MenuId{0})
{
    ItemDesc desc;
    desc.label = label;
    desc.description = description;
    // Groups given no id all share the id made from MenuId{0}, so an id-wide call on that id
    // reaches every one of them.
    desc.id = toId(id);
    desc.children = std::move(children);
    return desc;
}

// Returns the entry, not the typed child; the child hangs below it.
ItemDesc setting(S label, S description, uint8_t type, MenuId id = MenuId{0}, MenuId childId = MenuId{0})
{
    return Q250SoundbarMenuDefinition::createSettingItem(label, description, type, id, childId);
}

ItemDesc buildSettingsMenu()
{
    ItemDesc root;
    // Balance and Calibration each appear twice: once as type 28 tagged SpeakerMissing, and once
    // as a speaker-dependent item with a SpeakerAware child. The Controller enables exactly one of
    // each pair from whether any external speaker is present. Both pairing entries carry a
    // SpeakerAware child so they receive speaker updates. Info's child is tagged InfoPage so the
    // multipurpose key can jump to it.
    root.children = {
        group(S::Sound, S::Empty,
              {
                  setting(S::High, S::Empty, 1),
                  setting(S::Mid, S::Empty, 2),
                  setting(S::Bass, S::Empty, 3),
                  setting(S::Balance, S::BalanceChannelLevels, 28, MenuId::SpeakerMissing),
                  setting(S::Balance, S::BalanceChannelLevels, 26, MenuId::SpeakerDependent, MenuId::SpeakerAware),
                  setting(S::DrcShort, S::DynamicRangeControl, 4),
              }),
        group(S::SpeakerShort, S::SpeakerSettings,
              {
                  group(S::SoundbarShort, S::SoundbarSettings,
                        {
                            setting(S::SoundbarDistanceShort, S::DistanceToSoundbar, 5),
                        }),
                  group(S::Rears, S::Empty,
                        {
                            setting(S::Stereo, S::AddRearsToStereoInput, 11, MenuId::RearSettings),
                            setting(S::RearLevelLeftShort, S::RearLevelLeft, 7, MenuId::RearSettings),
                            setting(S::RearLevelRightShort, S::RearLevelRight, 8, MenuId::RearSettings),
                            setting(S::RearDistanceLeftShort, S::RearDistanceLeft, 9, MenuId::RearSettings),
                            setting(S::RearDistanceRightShort, S::RearDistanceRight, 10, MenuId::RearSettings),
                            setting(S::SpeakerPairing, S::PressPlayToEnterPairing, 6, MenuId::RearsPairing,
                                    MenuId::SpeakerAware),
                        },
                        MenuId::RearsGroup),
                  group(S::ExternalSubwooferShort, S::ExternalSubwoofer,
                        {
                            setting(S::SubwooferLevelShort, S::SubwooferLevel, 14, MenuId::SubwooferSettings),
                            setting(S::SubwooferDistanceShort, S::SubwooferDistance, 15, MenuId::SubwooferSettings),
                            setting(S::SubwooferPhaseShort, S::SubwooferPhaseShift, 16, MenuId::SubwooferSettings),
                            setting(S::SpeakerPairing, S::PressPlayToEnterPairing, 12, MenuId::SubwooferPairing,
                                    MenuId::SpeakerAware),
                            setting(S::SubwooferTypeShort, S::SubwooferConnectionType, 13),
                        },
                        MenuId::SubwooferGroup),
                  setting(S::LipSyncShort, S::SynchronizeAudioAndVideo, 27),
                  setting(S::CalibrationShort, S::StartTestTone, 28, MenuId::SpeakerMissing),
                  setting(S::CalibrationShort, S::StartTestTone, 25, MenuId::SpeakerDependent, MenuId::SpeakerAware),
              }),
        group(S::System, S::SystemSettings,
              {
                  group(S::Display, S::Empty,
                        {
                            setting(S::FadeShort, S::SetFadeBrightness, 18),
                            setting(S::MaxBrightnessShort, S::SetMaxBrightness, 17),
                        }),
                  setting(S::LedBrightnessShort, S::LedBrightness, 29),
                  group(S::HdmiShort, S::TvHdmiSettings,
                        {
                            setting(S::Cec, S::Empty, 19),
                        }),
                  group(S::AutoOn, S::Empty,
                        {
                            group(S::Aux, S::Empty,
                                  {
                                      setting(S::SensitivityShort, S::SetAutoOnSensitivity, 20),
                                  }),
                            setting(S::Optical, S::Empty, 21),
                        }),
                  setting(S::EcoShort, S::SetEcoModeTimer, 22),
                  setting(S::LanguageShort, S::LanguageSelection, 32),
                  group(S::SoftwareShort, S::Software,
                        {
                            setting(S::VersionShort, S::Empty, 23),
                            setting(S::UpdateShort, S::SearchForUpdates, 31),
                        }),
                  setting(S::Info, S::Empty, 30, MenuId{0}, MenuId::InfoPage),
                  setting(S::ResetShort, S::ResetToFactorySettings, 24),
              }),
    };
    // The root has no label or type; initMenu builds only its children.
    return root;
}

ItemDesc buildOnboardingMenu()
{
    // The onboarding menu is a lone type-32 item with no static entry above it. Opening goes
    // straight to the language choice, and since it has neither parent nor child, Submit and Back
    // close it.
    ItemDesc language;
    language.type = 32;
    ItemDesc root;
    root.children = {language};
    return root;
}

std::unique_ptr<Item> choice(const char *name, Display::Controller &display, Display::InterfaceAdapter &adapter,
                             std::map<int, S> values, EnumItem::Secret secret)
{
    return std::make_unique<EnumItem>(secret, name, display, adapter, std::move(values));
}

template <typename T> std::unique_ptr<Item> level(Display::Controller &display, Display::InterfaceAdapter &adapter)
{
    // Every level item scrolls in decibels, and its label is the previous/next hint.
    auto item = std::make_unique<LevelItem<T>>(ChassisdProperty<T>::c_name, adapter);
    item->setDisplayController(display);
    item->setUnitId(S::UnitDecibel);
    item->setLabelId(S::NavHintPreviousNext);
    return item;
}

// A value that cannot be read as a speaker set counts as no speakers.
ExternalSpeakers readSpeakers(const Json &json)
{
    // get throws on a value it cannot read as a speaker set; the fallback is an empty set, so
    // malformed input disables the speaker-dependent settings.
    try {
        return json.get<ExternalSpeakers>();
    } catch (const std::exception &) {
        return ExternalSpeakers();
    }
}

} // namespace

const ItemDesc &Q250SoundbarMenuDefinition::get()
{
    // Built once on first call and kept for the program's lifetime, so the reference stays valid
    // for every controller that reads it.
    static const ItemDesc s_menu = buildSettingsMenu();
    return s_menu;
}

const ItemDesc &Q250SoundbarMenuDefinition::getOnboardingDefinition()
{
    static const ItemDesc s_menu = buildOnboardingMenu();
    return s_menu;
}

std::unique_ptr<Q250SoundbarMenuDefinition::Controller>
Q250SoundbarMenuDefinition::create(Display::InterfaceAdapter adapter, Display::Controller &display)
{
    // The adapter is moved into the controller, while the display is held by reference and must
    // outlive it.
    return std::make_unique<Controller>(std::move(adapter), display);
}

std::unique_ptr<Q250SoundbarMenuDefinition::OnboardingController>
Q250SoundbarMenuDefinition::createOnboardingController(Display::InterfaceAdapter adapter, Display::Controller &display,
                                                       const std::function<void(Button)> &onFinished)
{
    return std::make_unique<OnboardingController>(std::move(adapter), display, onFinished);
}

ItemDesc Q250SoundbarMenuDefinition::createSettingItem(S label, S description, uint8_t type, Id id, Id childId)
{
    // The child has no label; the entry is type 0, which makes a StaticItem showing label and
    // description. For example, setting(S::High, S::Empty, 1) gives a High entry whose child is
    // the high-band equalizer. The id tags the entry and childId tags the child, as with the
    // RearsPairing entry and its SpeakerAware child.
    ItemDesc child;
    child.type = type;
    child.id = toId(childId);
    ItemDesc entry;
    entry.label = label;
    entry.description = description;
    entry.id = toId(id);
    entry.type = 0;
    entry.children = {child};
    return entry;
}

std::unique_ptr<Item> Q250SoundbarMenuDefinition::createMenuItem(const ItemDesc &description,
                                                                 Display::InterfaceAdapter &adapter,
                                                                 Display::Controller &display)
{
    using Band = ThreeBandEqualizerItem::Band;
    // One Secret value serves every choice item built in this call.
    const EnumItem::Secret secret;
    // These numbers must match the types used in the build functions. An unknown type returns
    // null, and addItems then skips that description with its children.
    switch (description.type) {
    case 0:
        return std::make_unique<StaticItem>(display, description.label, description.description);
    case 1:
        return std::make_unique<ThreeBandEqualizerItem>(display, Band::High, adapter);
    case 2:
        return std::make_unique<ThreeBandEqualizerItem>(display, Band::Mid, adapter);
    case 3:
        return std::make_unique<ThreeBandEqualizerItem>(display, Band::Low, adapter);
    case 4:
        return choice(ChassisdProperty<AudioDynamicRangeControl>::c_name, display, adapter, {{0, S::Off}, {1, S::On}},
                      secret);
    case 5:
        return std::make_unique<DistanceItem<SoundbarDistance>>(display, adapter);
    case 6:
        return std::make_unique<RearsPairingItem>(display, adapter);
    case 7:
        return level<RearsLevelLeft>(display, adapter);
    case 8:
        return level<RearsLevelRight>(display, adapter);
    case 9:
        return std::make_unique<DistanceItem<RearsDistanceLeft>>(display, adapter);
    case 10:
        return std::make_unique<DistanceItem<RearsDistanceRight>>(display, adapter);
    case 11:
        return choice(ChassisdProperty<RearsStereoUpmix>::c_name, display, adapter, {{0, S::Disable}, {1, S::Enable}},
                      secret);
    case 12:
        return std::make_unique<SubwooferPairingItem>(display, adapter);
    case 13:
        return choice(ChassisdProperty<SubwooferConnectionType>::c_name, display, adapter,
                      {{0, S::None}, {1, S::Wired}, {2, S::Wireless}}, secret);
    case 14:
        return level<SubwooferVolumeAdjustment>(display, adapter);
    case 15:
        return std::make_unique<DistanceItem<SubwooferDistance>>(display, adapter);
    case 16:
        return std::make_unique<SubwooferPhaseItem>(display, adapter);
    case 17:
        return std::make_unique<DisplayBrightnessItem<DisplayMaxBrightness>>(display, adapter);
    case 18:
        return std::make_unique<DisplayBrightnessItem<DisplayMinBrightness>>(display, adapter);
    case 19:
        return choice(ChassisdProperty<Cec>::c_name, display, adapter, {{0, S::Disable}, {1, S::Enable}}, secret);
    case 20:
        return choice(ChassisdProperty<AutoOnAux>::c_name, display, adapter,
                      {{0, S::Off},
                       {1, S::SensitivityLowest},
                       {2, S::SensitivityLow},
                       {3, S::SensitivityDefault},
                       {4, S::SensitivityHigh},
                       {5, S::SensitivityHighest}},
                      secret);
    case 21:
        return choice(ChassisdProperty<AutoOnOpt>::c_name, display, adapter, {{0, S::Off}, {1, S::On}}, secret);
    case 22:
        return std::make_unique<AutoStandbyDelayItem>(display, adapter);
    case 23:
        return std::make_unique<SoftwareVersionItem>(display);
    case 24:
        return std::make_unique<ResetItem>(display, adapter);
    // Types 25 and 26 build the same class and differ only in the flag. The tree uses 25 under
    // Calibration and 26 under Balance.
    case 25:
        return std::make_unique<SpeakerCalibrationItem>(display, adapter, true);
    case 26:
        return std::make_unique<SpeakerCalibrationItem>(display, adapter, false);
    case 27:
        return std::make_unique<LipSyncItem>(display, adapter);
    // Type 28 serves both the Balance and the Calibration placeholder.
    case 28:
        return std::make_unique<SpeakerMissingItem>(display);
    case 29:
        return std::make_unique<LedBrightnessItem>(display, adapter);
    case 30:
        return std::make_unique<InfoItem>(display, adapter);
    case 31:
        return std::make_unique<SoftwareUpdateItem>(display);
    case 32:
        return choice(ChassisdProperty<DisplayLanguage>::c_name, display, adapter, {{0, S::English}, {1, S::German}},
                      secret);
    default:
        // addItems logs a second error naming the description's id.
        trace(Tracer::Error, "Unknown menu item type:", static_cast<int>(description.type));
        return nullptr;
    }
}

// ---- Controller ----

Q250SoundbarMenuDefinition::Controller::Controller(Display::InterfaceAdapter adapter, Display::Controller &display)
    : m_adapter(std::move(adapter)), m_display(display)
{
    // The menu is built before subscribing, so callbacks that come with the current values already
    // find the items they update.
    initMenu(get());
    m_connections.push_back(
        m_adapter.onChangedOrInitial(ChassisdProperty<ExternalSpeakers>::c_name, [this](const Json &speakers) {
            onExternalSpeakersChanged(readSpeakers(speakers));
        }));
    m_connections.push_back(m_adapter.onChangedOrInitial<SubwooferConnectionType>(
        [this](const SubwooferConnectionType &type) { onSubwooferConnectionTypeChanged(type); }));
    m_connections.push_back(m_adapter.onChangedOrInitial<SpeakerPairing>(
        [this](const SpeakerPairing &pairing) { onSpeakerPairingChanged(pairing); }));
}

void Q250SoundbarMenuDefinition::Controller::open()
{
    // Any popup is cleared before the menu opens over it.
    m_display.clearLayer(Display::Layer::Popup);
    MenuController::open();
}

void Q250SoundbarMenuDefinition::Controller::close()
{
    MenuController::close();
    // The base close runs first so the current item can leave before the menu layer is cleared.
    m_display.clearLayer(Display::Layer::Menu);
}

bool Q250SoundbarMenuDefinition::Controller::handleButtonStateChange(Button button, ButtonState state)
{
    // Only the multipurpose key is handled here; every other key goes through the base mapping.
    if (button != Button::RemoteMultipurpose)
        return MenuController::handleButtonStateChange(button, state);
    switch (state) {
    case ButtonState::Pressed:
    case ButtonState::DoublePress:
        // With the menu closed, this navigates straight to the first InfoPage item without calling
        // open(), so the popup layer is not cleared on this path.
        if (isActive())
            close();
        else
            navigateTo(findFirst(Id::InfoPage));
        return true;
    // Holding the key is consumed but does nothing, so a held key opens or closes the menu once.
    case ButtonState::Repeat:
        return true;
    // Releases are not consumed and are left to the caller.
    default:
        return false;
    }
}

std::unique_ptr<Item> Q250SoundbarMenuDefinition::Controller::createItem(const ItemDesc &description)
{
    return createMenuItem(description, m_adapter, m_display);
}

void Q250SoundbarMenuDefinition::Controller::onExternalSpeakersChanged(const ExternalSpeakers &speakers)
{
    // Taken before any item reacts, so the check below uses the item that was current when the
    // speakers changed.
    Item *const noted = getCurrentItem();
    // Only items tagged SpeakerAware are visited, and the cast passes over any of them that are
    // not speaker-dependent.
    visitItems(toId(Id::SpeakerAware), [&speakers](Item &item) {
        if (auto *dependent = dynamic_cast<ExternalSpeakerDependentItem *>(&item))
            dependent->onExternalSpeakersChanged(speakers);
        return false;
    });

    const bool subwoofer = speakers.has(ExternalSpeakers::Subwoofer);
    const bool rearLeft = speakers.has(ExternalSpeakers::RearLeft);
    const bool rearRight = speakers.has(ExternalSpeakers::RearRight);
    const bool anySpeaker = subwoofer || rearLeft || rearRight;
    // For example, with speakers {RearLeft}: rear settings and rears pairing are on, the
    // speaker-dependent items are on and the missing placeholders off, subwoofer settings are off,
    // and subwoofer pairing is on only for a wireless subwoofer.
    enable(Id::RearSettings, rearLeft || rearRight);
    enable(Id::RearsPairing, !(rearLeft && rearRight));
    enable(Id::SpeakerDependent, anySpeaker);
    enable(Id::SpeakerMissing, !anySpeaker);
    enable(Id::SubwooferSettings, subwoofer);
    enable(Id::SubwooferPairing, !subwoofer && m_subwooferWireless);

    // A pairing that succeeded ends on the settings of the speakers it paired.
    Item *group = nullptr;
    // After a subwoofer pairing, the cursor lands on the first entry of the subwoofer group, its
    // level. Rears go to their group only once both are present.
    if (dynamic_cast<SubwooferPairingItem *>(noted) && subwoofer)
        group = findFirst(Id::SubwooferGroup);
    else if (dynamic_cast<RearsPairingItem *>(noted) && rearLeft && rearRight)
        group = findFirst(Id::RearsGroup);
    if (group)
        navigateTo(group->getNavigation().firstChild);
}

void Q250SoundbarMenuDefinition::Controller::onSubwooferConnectionTypeChanged(SubwooferConnectionType type)
{
    // Cached for onExternalSpeakersChanged, which needs it to decide SubwooferPairing.
    m_subwooferWireless = type == SubwooferConnectionType::Wireless;
    if (!m_subwooferWireless) {
        enable(Id::SubwooferPairing, false);
        return;
    }
    // This callback carries no speaker set, so the current one is read from the adapter.
    const ExternalSpeakers speakers = readSpeakers(m_adapter.get(ChassisdProperty<ExternalSpeakers>::c_name));
    enable(Id::SubwooferPairing, !speakers.has(ExternalSpeakers::Subwoofer));
}

void Q250SoundbarMenuDefinition::Controller::onSpeakerPairingChanged(SpeakerPairing pairing)
{
    // Only pairing turning off matters here.
    if (pairing != SpeakerPairing::Off)
        return;
    // A pairing item that is no longer active has run out of time: back to its "Pairing" entry.
    auto *item = dynamic_cast<PairingItem *>(getCurrentItem());
    // An item that is still active has stopped because its speakers arrived, and
    // onExternalSpeakersChanged moves the cursor for that case.
    if (item && !item->isActive())
        navigateTo(item->getNavigation().parent);
}

void Q250SoundbarMenuDefinition::Controller::enable(Id id, bool enabled)
{
    MenuController::setEnabled(toId(id), enabled);
}

Item *Q250SoundbarMenuDefinition::Controller::findFirst(Id id) const
{
    // Null when no item has this id.
    return MenuController::getFirstItemById(toId(id));
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
