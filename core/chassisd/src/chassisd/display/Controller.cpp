/*
 * Shows on the display the highest entry of an ordered map of layers. The Clear layer always sits
 * at the bottom, so the map is never empty. Setting or deleting a layer calls update, which picks
 * a layer and, when texts, style or brightness differ from what was last sent, sends the texts and
 * then an update id to the two sinks. A call that re-enters while the sinks run is deferred until
 * they return. A layer ends through the duration timer, or for scrolling text through onUpdate,
 * and ending runs its onExpired.
 */
#include "display/Controller.h"

#include <sonaveracpp/EnumStrings.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace Morvex
{
namespace HW
{
namespace Display
{

using std::chrono::milliseconds;
using Tools::String;
using Tools::trace;
using Tools::Tracer;

namespace
{

// Effect 2 always goes out at full range, whatever the brightness settings say.
constexpr MCU::DisplayUpdateEffect c_fullRangeEffect{2};
constexpr MCU::DisplayAlignment c_blankAlignment{1};
// Leads a scrolling text in when it runs again, so that its end and its start do not touch.
const char *const c_scrollPrefix = "              ";
// Short text is padded to this width. For example, "VOL" and "20" with no prefix give "VOL" plus
// five spaces, then " - 20".
constexpr size_t c_shortTextWidth = 8;

// Texts provider for the Clear layer: three empty strings.
Texts blankTexts()
{
    return Texts{String(), String(), String()};
}

// Marks the time the sinks run, also when one throws.
class SinkScope
{
public:
    // update checks this flag so that it defers instead of rendering inside a sink.
    explicit SinkScope(bool &inSinks) : m_inSinks(inSinks) { m_inSinks = true; }
    ~SinkScope() { m_inSinks = false; }
    SinkScope(const SinkScope &) = delete;
    SinkScope &operator=(const SinkScope &) = delete;

private:
    bool &m_inSinks;
};

} // namespace

// The counter is static, so ids run on across all controllers.
uint8_t Controller::s_nextUpdateId = 0;
// When empty, now() uses steady_clock; a clock that is set replaces it.
std::function<Controller::TimePoint()> Controller::s_clock;
// Every armed delay is divided by this value: 5000 ms with a divisor of 10 runs for 500 ms.
unsigned Controller::s_timerDivisor = 1;

Controller::Controller(TextsSink textsSink, UpdateSink updateSink, std::set<Layer> fadeLayers)
    : m_textsSink(std::move(textsSink)), m_updateSink(std::move(updateSink)),
      m_durationTimer(Tools::Expiration::OneShot),
      m_delayTimer([this] { update(false, -1); }, Tools::Expiration::OneShot), m_fadeLayers(std::move(fadeLayers))
{
    // Clear is the lowest key: clearAllLayers keeps the first entry, and chooseLayer's walk stops
    // at the first one.
    LayerContent clear;
    clear.texts = blankTexts;
    m_layers.emplace(Layer::Clear, std::move(clear));
}

void Controller::setLayer(Layer layer, const LayerData &data)
{
    // A layer without a texts provider is ignored, because render would call that provider.
    if (!data.texts)
        return;
    updateLayer(layer, data);
}

void Controller::updateLayer(Layer layer, const LayerData &data)
{
    trace(Tracer::Info, "Display::Controller: setting layer", layer, "with duration", data.duration.count(),
          "and delay", data.delay.count());
    m_layers[layer] = LayerContent(data);
    // Resetting the rendered duration makes render re-arm the duration timer even when the same
    // text comes again. Setting a layer that is already shown therefore restarts its time.
    if (layer == m_currentLayer)
        m_renderedDuration = milliseconds(0);
    update(false, -1);
}

void Controller::updateLayer(Layer layer)
{
    // Only marks the time to restart; the timer is re-armed at the next render.
    if (layer == m_currentLayer)
        m_renderedDuration = milliseconds(0);
}

void Controller::clearLayer(Layer layer)
{
    deleteLayer(layer, false);
}

void Controller::deleteLayer(Layer layer, bool runOnExpired)
{
    if (layer == Layer::Clear) {
        trace(Tracer::Warning, "Display::Controller: clear layer cannot be deleted!");
        return;
    }
    const auto found = m_layers.find(layer);
    if (found == m_layers.end())
        return;
    // The callback is moved out before the erase so that it outlives its layer.
    std::function<void()> onExpired = std::move(found->second.onExpired);
    m_layers.erase(found);
    trace(Tracer::Info, "Display::Controller: deleted layer", layer);

    // Deleting a layer that is not being shown never runs its onExpired.
    if (layer != m_currentLayer) {
        update(false, -1);
        return;
    }
    // Drops the scroll follow-up. Late onUpdate calls are then ignored, and render sees the -1 and
    // forces a redraw if scrolling text was on screen.
    m_pendingUpdateId = -1;
    if (runOnExpired && onExpired) {
        onExpired();
        // The callback may have shown something itself or put the layer back; a second update
        // would only repeat that.
        if (m_currentLayer != layer || m_layers.count(layer) != 0) {
            trace(Tracer::Info, "Display::Controller: content updated by user callback - skipping implicit update");
            return;
        }
    }
    update(false, -1);
}

void Controller::clearAllLayers()
{
    // Keeps only the first entry, which is the Clear layer.
    m_layers.erase(std::next(m_layers.begin()), m_layers.end());
    update(false, -1);
}

void Controller::redraw()
{
    update(true, -1);
}

void Controller::set(DisplayMaxBrightness brightness)
{
    m_maxBrightness = brightness.getValue();
    // The update is forced, so the same content is sent again with the new range.
    update(true, -1);
}

void Controller::set(DisplayMinBrightness brightness)
{
    m_minBrightness = brightness.getValue();
    update(true, -1);
}

void Controller::onUpdate(uint8_t updateId)
{
    // Only the last scrolling render is followed; late or repeated notifications change nothing.
    if (updateId != m_pendingUpdateId)
        return;
    const auto found = m_layers.find(m_currentLayer);
    if (found == m_layers.end())
        return;
    // The time since the last render of the scrolling text, which is one pass.
    const milliseconds elapsed = std::chrono::duration_cast<milliseconds>(now() - m_renderTime);
    LayerContent &content = found->second;
    // Example: with 10000 ms left, a 4000 ms pass leaves 6000 ms, and the next pass renders with
    // this id, which earns the scroll prefix. A pass longer than the time left ends the layer.
    if (content.duration < elapsed) {
        deleteLayer(m_currentLayer, true);
        return;
    }
    if (content.duration != LayerData::c_forever)
        content.duration -= elapsed;
    // A dark display does not keep scrolling; the layer ends instead.
    if (m_currentBrightness <= 0)
        deleteLayer(m_currentLayer, true);
    else
        update(true, updateId);
}

Layer Controller::getCurrentLayer() const
{
    // Returns the highest layer, which can differ from the layer being shown while the highest one
    // waits out its delay.
    return std::prev(m_layers.end())->first;
}

bool Controller::hasLayer(Layer layer) const
{
    return m_layers.count(layer) != 0;
}

String Controller::createLongTextWithShortTextPrefix(const String &prefix, const String &shortText,
                                                     const String &longText)
{
    String text = prefix;
    // Unless both texts are present, no separator is added and only the prefix and the long text
    // remain.
    if (!shortText.empty() && !longText.empty()) {
        text += shortText;
        if (shortText.size() < c_shortTextWidth)
            text.append(c_shortTextWidth - shortText.size(), ' ');
        text += " - ";
    }
    text += longText;
    return text;
}

// Picks the layer to show. A delayed layer on top is armed the first time it is looked at and
// chosen once its delay has passed; until then the walk goes down to the next layer, and the
// delay timer comes back for the nearest one.
Layer Controller::chooseLayer()
{
    const auto highest = std::prev(m_layers.end());
    if (!highest->second.isDelayed()) {
        // When cancel returns true, a delay was counting, so every trigger time is reset and each
        // delay starts over the next time.
        if (m_delayTimer.cancel()) {
            for (auto &entry : m_layers)
                entry.second.triggerTime = TimePoint();
        }
        return highest->first;
    }

    m_delayTimer.cancel();
    const TimePoint time = now();
    milliseconds nearest = LayerData::c_forever;
    auto chosen = highest;
    while (chosen->second.isDelayed()) {
        LayerContent &content = chosen->second;
        if (content.triggerTime == TimePoint())
            content.triggerTime = time + content.delay;
        // duration_cast truncates toward zero.
        const milliseconds remaining = std::chrono::duration_cast<milliseconds>(content.triggerTime - time);
        // Less than a millisecond left counts as passed.
        if (remaining < milliseconds(1)) {
            // If this layer is already the one shown, render re-arms its duration timer even when
            // the content is unchanged.
            if (chosen->first == m_currentLayer)
                m_renderedDuration = milliseconds(0);
            break;
        }
        nearest = std::min(nearest, remaining);
        // Layer 0 never has a delay, so the walk ends there at the latest.
        if (chosen == m_layers.begin())
            break;
        --chosen;
    }
    // The chosen layer and every layer below it forget their trigger times, while the layers above
    // it keep counting.
    for (auto below = m_layers.begin();; ++below) {
        below->second.triggerTime = TimePoint();
        if (below == chosen)
            break;
    }
    // Example: if the top layer has 500 ms left and the next one 200 ms, the timer comes back
    // after 200 ms.
    if (nearest != LayerData::c_forever)
        armTimer(m_delayTimer, nearest);
    return chosen->first;
}

void Controller::update(bool force, int updateId)
{
    if (m_inSinks) {
        m_updateDeferred = true;
        // Deferred force flags combine by OR, and the last id that is not -1 wins.
        m_deferredForce = m_deferredForce || force;
        if (updateId != -1)
            m_deferredUpdateId = updateId;
        return;
    }
    render(force, updateId);
    // This loops because a deferred render can itself be re-entered and defer again.
    while (m_updateDeferred) {
        const bool deferredForce = m_deferredForce;
        const int deferredUpdateId = m_deferredUpdateId;
        m_updateDeferred = false;
        m_deferredForce = false;
        m_deferredUpdateId = -1;
        render(deferredForce, deferredUpdateId);
    }
}

void Controller::render(bool force, int updateId)
{
    const Layer chosen = chooseLayer();
    trace(Tracer::Info, "Display::Controller: current layer is", chosen, "- force update:", force);
    const Layer previousLayer = m_currentLayer;
    m_currentLayer = chosen;

    // The current layer was deleted while a scrolling text was shown: its follow-up is gone.
    if (m_pendingUpdateId == -1 && isScrolling(m_renderedTexts))
        force = true;

    LayerContent &content = m_layers.at(chosen);
    // The provider runs on every render, so the texts can change without a call to setLayer.
    Texts texts = content.texts();
    const bool wasRendered = content.rendered;
    content.rendered = true;

    if (!force && !hasContentChanged(texts) && !hasStyleChanged(content) &&
        !hasBrightnessChanged(chosen, content.effect)) {
        trace(Tracer::Info, "Display::Controller: not updating display as same content is already rendered");
        // Nothing is sent in this case. Scrolling time is counted by onUpdate, and a fixed
        // duration is re-armed only on a layer switch or a changed duration, so an update that
        // changes nothing does not restart a running countdown.
        if (content.duration == LayerData::c_forever || isScrolling(texts))
            m_durationTimer.cancel();
        else if (chosen != previousLayer || m_renderedDuration != content.duration)
            armTimer(m_durationTimer, content.duration);
        return;
    }

    // An id is used up only when something goes to the sinks.
    const uint8_t id = getNextUpdateId();
    m_renderedTexts = std::move(texts);
    m_renderedDuration = content.duration;
    m_renderedStyle = Style{content.alignment, content.effect};
    const MCU::DisplayUpdateEffect effect = content.effect;
    const MCU::DisplayAlignment alignment = content.alignment;
    const milliseconds duration = content.duration;

    const int previousBrightness = m_currentBrightness;
    // A fade layer at minimum 0 that was shown before is not shown again unless asked to: the
    // display goes dark once instead.
    m_currentBrightness = getFinalBrightness(chosen, effect);
    // Brightness is 0 for a fade layer whose minimum is 0, or for a non-fade layer whose maximum
    // is 0 or less. A forced render or a layer's first showing is still sent.
    if (m_currentBrightness == 0 && !force && wasRendered) {
        trace(Tracer::Info, "Display::Controller: not rendering faded out layer", chosen,
              "- clearing display:", previousBrightness != 0);
        // A duration still counting for the layer shown before must not end this one.
        if (chosen != previousLayer)
            m_durationTimer.cancel();
        if (previousBrightness != 0) {
            // These are copied before the sinks run, because the text sink may change the settings
            // before the update sink's arguments are read.
            const int maxBrightness = m_maxBrightness;
            const int minBrightness = m_minBrightness;
            SinkScope scope(m_inSinks);
            m_textsSink(String(), String(), String(), c_blankAlignment);
            m_updateSink(id, MCU::DisplayUpdateEffect{0}, maxBrightness, minBrightness);
        }
        return;
    }

    m_durationTimer.cancel();
    // When it fires, the expiry ends whichever layer is current at that moment and runs that
    // layer's onExpired.
    m_durationTimer = [this] { deleteLayer(m_currentLayer, true); };

    String prefix;
    if (!isScrolling(m_renderedTexts)) {
        // Fixed text has no follow-up; its duration runs on the timer.
        m_pendingUpdateId = -1;
        if (duration != LayerData::c_forever)
            armTimer(m_durationTimer, duration);
    } else {
        // The layer's time is counted by onUpdate, pass by pass.
        if (updateId != -1 && updateId == m_pendingUpdateId)
            prefix = c_scrollPrefix;
        m_pendingUpdateId = id;
    }

    trace(Tracer::Info, Tools::NoSpace, "Display::Controller: rendering text", " [", m_renderedTexts[0], "][",
          m_renderedTexts[1], "][", m_renderedTexts[2], "]");
    // onUpdate measures each pass from this point.
    m_renderTime = now();

    // Copies: a sink that comes back into the controller may change what was rendered.
    const Texts sent = {m_renderedTexts[0],
                        createLongTextWithShortTextPrefix(prefix, m_renderedTexts[0], m_renderedTexts[1]),
                        m_renderedTexts[2]};
    const int maxBrightness = getMaxBrightness(effect);
    // Example: a non-fade layer with a maximum of 80 goes out at 80 to 80, while effect 2 goes out
    // at 100 to 0.
    const int minBrightness = getMinBrightness(chosen, effect);
    SinkScope scope(m_inSinks);
    m_textsSink(sent[0], sent[1], sent[2], alignment);
    m_updateSink(id, effect, maxBrightness, minBrightness);
}

void Controller::armTimer(Tools::Expiration &timer, milliseconds delay)
{
    timer.refresh(delay / s_timerDivisor);
}

int Controller::getMinBrightness(Layer layer, MCU::DisplayUpdateEffect effect) const
{
    if (effect == c_fullRangeEffect)
        return 0;
    if (m_fadeLayers.count(layer) != 0)
        return m_minBrightness;
    // Without fading, the minimum equals the maximum, kept within 0..100.
    return std::clamp(m_maxBrightness, 0, 100);
}

int Controller::getMaxBrightness(MCU::DisplayUpdateEffect effect) const
{
    return effect == c_fullRangeEffect ? 100 : m_maxBrightness;
}

// The level the display ends at, which is compared with m_currentBrightness to detect a change.
int Controller::getFinalBrightness(Layer layer, MCU::DisplayUpdateEffect effect) const
{
    return effect == c_fullRangeEffect ? 100 : getMinBrightness(layer, effect);
}

bool Controller::hasBrightnessChanged(Layer layer, MCU::DisplayUpdateEffect effect) const
{
    return getFinalBrightness(layer, effect) != m_currentBrightness;
}

bool Controller::hasContentChanged(const Texts &texts) const
{
    return texts != m_renderedTexts;
}

bool Controller::hasStyleChanged(const LayerData &data) const
{
    return data.alignment != m_renderedStyle.alignment || data.effect != m_renderedStyle.effect;
}

bool Controller::isScrolling(const Texts &texts)
{
    // Example: "", "long text", "" scrolls, while any first text makes the display fixed.
    return texts[0].empty() && !texts[1].empty();
}

uint8_t Controller::getNextUpdateId()
{
    // Wraps from 255 to 0.
    return s_nextUpdateId++;
}

Controller::TimePoint Controller::now()
{
    return s_clock ? s_clock() : std::chrono::steady_clock::now();
}

// ---- the delayed switchers' renderer ----

Controller::DelayedSwitcherRenderer::DelayedSwitcherRenderer(Controller &controller) : m_controller(controller)
{
    m_controller.clearLayer(Layer::Popup);
}

void Controller::DelayedSwitcherRenderer::render(AudioInputSource source, bool withLabel)
{
    Strings::Id value;
    switch (source) {
    case AudioInputSource::Som:
        value = Strings::Id::Sonavera;
        break;
    case AudioInputSource::Aux:
        value = Strings::Id::Aux;
        break;
    case AudioInputSource::Optical:
        value = Strings::Id::Optical;
        break;
    case AudioInputSource::Arc:
        value = Strings::Id::Tv;
        break;
    case AudioInputSource::Hdmi:
        value = Strings::Id::Hdmi;
        break;
    case AudioInputSource::Spotify:
        value = Strings::Id::Spotify;
        break;
    default:
        // An unknown source shows nothing, and no label either.
        trace(Tracer::Warning, "Display::Controller: no text for input source", describeValue(source));
        return;
    }
    if (withLabel)
        showLabel(Strings::Id::Source);
    show(value);
}

void Controller::DelayedSwitcherRenderer::render(SoundMode mode, bool withLabel)
{
    Strings::Id value;
    switch (mode) {
    case SoundMode::Pure:
        value = Strings::Id::Pure;
        break;
    case SoundMode::Voice:
        value = Strings::Id::Voice;
        break;
    case SoundMode::Night:
        value = Strings::Id::Night;
        break;
    default:
        trace(Tracer::Warning, "Display::Controller: no text for sound mode", describeValue(mode));
        return;
    }
    if (withLabel)
        showLabel(Strings::Id::ModeShort);
    show(value);
}

void Controller::DelayedSwitcherRenderer::render(AudioSpatiora spatiora, bool withLabel)
{
    if (withLabel)
        showLabel(Strings::Id::Spatiora);
    // Any value other than On shows Off.
    show(spatiora == AudioSpatiora::On ? Strings::Id::On : Strings::Id::Off);
}

void Controller::DelayedSwitcherRenderer::clear(bool all)
{
    // The label is always cleared; the value only when all is set.
    if (all)
        m_controller.clearLayer(Layer::SwitcherValue);
    m_controller.clearLayer(Layer::SwitcherLabel);
}

// The label goes first: the value then lands underneath it and is not shown in between.
void Controller::DelayedSwitcherRenderer::showLabel(Strings::Id label)
{
    LayerData data(label, Strings::Id::Empty, Strings::Id::Empty);
    // Only the label is timed here; the value keeps LayerData's own duration.
    data.duration = c_labelDuration;
    m_controller.setLayer(Layer::SwitcherLabel, data);
}

void Controller::DelayedSwitcherRenderer::show(Strings::Id value)
{
    m_controller.setLayer(Layer::SwitcherValue, LayerData(value, Strings::Id::Empty, Strings::Id::Empty));
}

} // namespace Display
} // namespace HW
} // namespace Morvex
