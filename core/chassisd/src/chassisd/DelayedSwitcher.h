#pragma once

// One button stepping a setting of type T through a fixed list of N values on the front display.
// Each press (trigger) shows the value; the value is written to its property after the apply
// delay (0 ms: on the next main-loop turn), and the switcher closes itself 3000 ms after the last
// press. A switcher made "open" steps on its first press; otherwise the first press only shows the
// current value with its label. While it lives it follows the property: a change made elsewhere
// is where the next step starts from.
//
// close() clears the display, writes a value not yet written and runs the owner's close callback
// last: the callback may destroy the switcher. Destroying a switcher that has not closed closes
// it. Main loop only; both timers are main-loop timers.

#include "DelayedSwitcherBase.h"
#include "display/DelayedSwitcherRenderer.h"
#include "display/InterfaceAdapter.h"

#include <sonaveracpp/Connection.h>
#include <sonaveracpp/Expiration.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Morvex::HW::MCU
{

template <typename T, std::size_t N> class DelayedSwitcher : public DelayedSwitcherBase
{
public:
    using Items = std::vector<T>;

    static constexpr std::chrono::milliseconds c_closeDelay{3000};

    // items must not be empty (std::invalid_argument). The property's current value is the
    // starting point; a value not among the items counts as the first item.
    template <class Handler>
    DelayedSwitcher(Handler &handler, std::unique_ptr<Display::DelayedSwitcherRenderer<T>> renderer, Items items,
                    std::function<void()> onClose, bool open, std::chrono::milliseconds applyDelay)
        : m_adapter(handler), m_renderer(std::move(renderer)), m_items(std::move(items)), m_current(firstItem(m_items)),
          m_applyTimer([this] { m_adapter.set<T>(m_current); }, Tools::Expiration::OneShot), m_applyDelay(applyDelay),
          m_onClose(std::move(onClose)), m_closeTimer([this] { close(); }, Tools::Expiration::OneShot), m_open(open)
    {
        m_connection = m_adapter.onChangedOrInitial<T>([this](const T &value) {
            m_current = std::find(m_items.begin(), m_items.end(), value) != m_items.end() ? value : m_items.front();
        });
    }

    ~DelayedSwitcher() override
    {
        if (m_closeTimer.isPending()) {
            m_closeTimer.cancel();
            DelayedSwitcher::close();
        }
    }

    DelayedSwitcher(const DelayedSwitcher &) = delete;
    DelayedSwitcher &operator=(const DelayedSwitcher &) = delete;

    void trigger() override
    {
        const bool wasOpen = m_open;
        m_open = true;
        if (wasOpen) {
            const auto found = std::find(m_items.begin(), m_items.end(), m_current);
            m_current = found == m_items.end() || found + 1 == m_items.end() ? m_items.front() : *(found + 1);
            m_applyTimer.refresh(m_applyDelay);
            m_renderer->clear(false);
        }
        m_closeTimer.refresh(c_closeDelay);
        m_renderer->render(m_current, !wasOpen);
    }

    void close() override
    {
        // A switcher closed by its owner must not close again from its timer or its destructor.
        m_closeTimer.cancel();
        m_renderer->clear(true);
        if (m_applyTimer.cancel())
            m_adapter.set<T>(m_current);
        // Out of the member first: the callback may destroy this switcher.
        std::function<void()> onClose = std::move(m_onClose);
        m_onClose = nullptr;
        if (onClose)
            onClose();
    }

    // The value shown and to be written.
    const T &getCurrent() const { return m_current; }

private:
    static T firstItem(const Items &items)
    {
        if (items.empty())
            throw std::invalid_argument("DelayedSwitcher: no values to step through");
        return items.front();
    }

    Display::InterfaceAdapter m_adapter;
    std::unique_ptr<Display::DelayedSwitcherRenderer<T>> m_renderer;
    Items m_items;
    T m_current;
    Tools::Expiration m_applyTimer;
    std::chrono::milliseconds m_applyDelay;
    std::function<void()> m_onClose;
    Tools::Expiration m_closeTimer;
    bool m_open;
    Tools::Connection m_connection;
};

} // namespace Morvex::HW::MCU
