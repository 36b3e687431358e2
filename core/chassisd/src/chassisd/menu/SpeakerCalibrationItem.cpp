/*
 * Sub-items, each paired with its tone mask, are kept in a vector with the index m_current. Every
 * move leaves the current sub-item, steps the index with wrap-around and enters the new one. The
 * one-shot cycle timer calls right(), and move rearms it, so the cycle keeps going unattended.
 * initItems rebuilds the vector from m_speakers, and a rebuild while the item is entered starts
 * over at index 0.
 */
#include "menu/SpeakerCalibrationItem.h"

#include "display/LayerData.h"
#include "menu/LevelItem.h"
#include "menu/StaticItem.h"

#include <sonaveracpp/ChassisdProperties.h>

#include <algorithm>

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::Strings;

namespace
{

// The hardware handler's command for the calibration tone, by speaker mask.
constexpr const char *c_testTone = "test-tone";
constexpr uint16_t c_soundbarTone = 7;
constexpr uint16_t c_rearLeftTone = 8;
constexpr uint16_t c_rearRightTone = 16;
constexpr uint16_t c_subwooferTone = 32;
constexpr uint16_t c_noTone = 0;

// A LevelItem bound to the property named by ChassisdProperty<T>, showing the speaker's name with
// no unit.
template <typename T>
std::unique_ptr<Item> levelItem(Display::Controller &controller, Display::InterfaceAdapter &adapter, Strings::Id label)
{
    auto item = std::make_unique<LevelItem<T>>(ChassisdProperty<T>::c_name, adapter);
    item->setDisplayController(controller);
    item->setUnitId(Strings::Id::Empty);
    item->setLabelId(label);
    return item;
}

} // namespace

unsigned SpeakerCalibrationItem::s_timeDivisor = 1;

SpeakerCalibrationItem::SpeakerCalibrationItem(Display::Controller &controller, Display::InterfaceAdapter &adapter,
                                               bool withSoundbar)
    : m_controller(controller), m_adapter(adapter), m_cycleTimer([this] { right(); }, Tools::Expiration::OneShot),
      m_withSoundbar(withSoundbar)
{
    initItems();
}

void SpeakerCalibrationItem::initItems()
{
    // Clearing destroys the old sub-items; while the item is entered, the caller must already have
    // let the current one leave.
    m_items.clear();
    m_current = 0;
    if (m_withSoundbar)
        m_items.push_back(
            {std::make_unique<StaticItem>(m_controller, Strings::Id::Soundbar, Strings::Id::Empty), c_soundbarTone});
    // The order is soundbar, subwoofer, rear right, rear left: with withSoundbar and both rears,
    // index 0 is the soundbar, 1 rear right and 2 rear left.
    if (m_speakers.has(ExternalSpeakers::Subwoofer))
        m_items.push_back(
            {levelItem<SubwooferVolumeAdjustment>(m_controller, m_adapter, Strings::Id::Sub), c_subwooferTone});
    if (m_speakers.has(ExternalSpeakers::RearRight))
        m_items.push_back(
            {levelItem<RearsLevelRight>(m_controller, m_adapter, Strings::Id::RearRight), c_rearRightTone});
    if (m_speakers.has(ExternalSpeakers::RearLeft))
        m_items.push_back({levelItem<RearsLevelLeft>(m_controller, m_adapter, Strings::Id::RearLeft), c_rearLeftTone});
    // There is always at least one entry, so m_items[m_current] and the modulo in move always have
    // an element.
    if (m_items.empty()) {
        auto back = std::make_unique<StaticItem>(m_controller, Strings::Id::Back, Strings::Id::Empty);
        // Its own parent, so that its hint shows the way back.
        back->setNavigation({back.get(), nullptr, nullptr, nullptr});
        m_items.push_back({std::move(back), c_noTone});
    }
}

void SpeakerCalibrationItem::update()
{
    m_items[m_current].item->update();
}

bool SpeakerCalibrationItem::changeValue(int8_t delta, bool repeat)
{
    startNextTimeout();
    m_items[m_current].item->changeValue(delta, repeat);
    return true;
}

bool SpeakerCalibrationItem::left()
{
    move(false);
    return true;
}

bool SpeakerCalibrationItem::right()
{
    move(true);
    return true;
}

void SpeakerCalibrationItem::move(bool forward)
{
    prepare();
    const size_t count = m_items.size();
    // Backwards adds count before subtracting, so the size_t never goes below zero: with 3 items
    // and current 0, (0+3-1)%3 = 2.
    m_current = forward ? (m_current + 1) % count : (m_current + count - 1) % count;
    enterItem();
}

void SpeakerCalibrationItem::enter()
{
    m_active = true;
    m_current = 0;
    enterItem();
    startNextTimeout();
}

void SpeakerCalibrationItem::enterItem()
{
    // std::min limits the mask to 255 before it becomes Json; the masks used here are at most 32
    // and pass unchanged.
    if (m_withSoundbar)
        m_adapter.set(c_testTone, Json(std::min<unsigned>(m_items[m_current].testTone, 255)));
    update();
    m_items[m_current].item->enter();
}

void SpeakerCalibrationItem::leaveItem()
{
    m_items[m_current].item->leave();
}

void SpeakerCalibrationItem::prepare()
{
    startNextTimeout();
    m_controller.clearLayer(Display::Layer::Popup);
    leaveItem();
}

void SpeakerCalibrationItem::startNextTimeout()
{
    if (!m_items.empty())
        m_cycleTimer.refresh(c_cycleTime / s_timeDivisor);
}

void SpeakerCalibrationItem::leave()
{
    // The timer is cancelled first so that it cannot move on after leaving.
    m_cycleTimer.cancel();
    leaveItem();
    if (m_withSoundbar)
        m_adapter.set(c_testTone, Json(static_cast<unsigned>(c_noTone)));
    m_controller.clearLayer(Display::Layer::Popup);
    m_active = false;
}

void SpeakerCalibrationItem::onExternalSpeakersChanged(ExternalSpeakers speakers)
{
    m_speakers = speakers;
    onExternalSpeakerConfigurationChanged();
}

void SpeakerCalibrationItem::onExternalSpeakerConfigurationChanged()
{
    // When not entered, there is nothing to leave or draw; the rebuild alone is enough.
    if (!m_active) {
        initItems();
        return;
    }
    leaveItem();
    initItems();
    // enter resets to the first speaker and restarts the cycle timer; the update after it redraws
    // once the sub-item has entered.
    enter();
    update();
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
