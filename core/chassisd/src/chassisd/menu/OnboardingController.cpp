#include "display/LayerData.h"
#include "menu/Q250SoundbarMenuDefinition.h"

#include <utility>

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Display::Layer;
using Display::LayerData;
using Display::Strings;
using OnboardingController = Q250SoundbarMenuDefinition::OnboardingController;

unsigned OnboardingController::s_timeDivisor = 1;

OnboardingController::OnboardingController(Display::InterfaceAdapter adapter, Display::Controller &display,
                                           const std::function<void(Button)> &onFinished)
    : m_adapter(std::move(adapter)), m_display(display), m_onFinished(onFinished),
      m_promptTimer([this] { showInfo(); }, Tools::Expiration::OneShot)
{
    initMenu(getOnboardingDefinition());
}

void OnboardingController::open()
{
    LayerData greeting(Strings::Id::Hi, Strings::Id::Empty, Strings::Id::Empty);
    greeting.duration = c_greetingDuration;
    greeting.alignment = MCU::DisplayAlignment{0};
    greeting.effect = MCU::DisplayUpdateEffect{1};
    m_display.setLayer(Layer::Overlay, greeting);
    showInfo();
    MenuController::open();
}

void OnboardingController::showInfo()
{
    LayerData prompt = LayerData::scroll(Strings::Id::SelectLanguage);
    prompt.effect = MCU::DisplayUpdateEffect{1};
    m_display.setLayer(Layer::Greeting, prompt);
    m_promptTimer.refresh(c_promptInterval / s_timeDivisor);
}

void OnboardingController::close()
{
    m_promptTimer.cancel();
    MenuController::close();
    m_display.clearLayer(Layer::Menu);
    m_display.clearLayer(Layer::Greeting);
    m_display.clearLayer(Layer::Overlay);
    // The owner may destroy this screen inside the callback: call a copy, and touch nothing after.
    const std::function<void(Button)> onFinished = m_onFinished;
    const Button endButton = m_endButton;
    onFinished(endButton);
}

bool OnboardingController::handleButtonStateChange(Button button, ButtonState state)
{
    if (!isActive())
        return false;
    if (state != ButtonState::ShortRelease)
        return true;
    const Layer top = m_display.getCurrentLayer();
    m_display.clearLayer(Layer::Greeting);
    m_display.clearLayer(Layer::Overlay);
    if (button == Button::RemotePower) {
        m_endButton = Button::RemotePower;
        // Closes the screen (the entry has no parent); it may be gone afterwards.
        stopPromptAndNavigate(Direction::Back);
        return true;
    }
    if (top == Layer::Greeting || top == Layer::Overlay) {
        // The press only dismissed the greeting or the prompt; after the greeting the prompt
        // comes back at once.
        if (top == Layer::Overlay)
            showInfo();
        return true;
    }
    switch (button) {
    case Button::RemoteMinus:
        stopPromptAndNavigate(Direction::Minus);
        break;
    case Button::RemotePlus:
        stopPromptAndNavigate(Direction::Plus);
        break;
    case Button::RemotePlayPause:
        m_endButton = Button::RemotePlayPause;
        // Closes the screen (no child, no parent); it may be gone afterwards.
        stopPromptAndNavigate(Direction::Submit);
        break;
    default:
        break;
    }
    // While the screen is open it takes every button, the menu key included.
    return true;
}

std::unique_ptr<Item> OnboardingController::createItem(const ItemDesc &description)
{
    return createMenuItem(description, m_adapter, m_display);
}

bool OnboardingController::handle(Direction direction)
{
    stopPromptAndNavigate(direction);
    return true;
}

void OnboardingController::stopPromptAndNavigate(Direction direction)
{
    m_promptTimer.cancel();
    navigate(direction, false);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
