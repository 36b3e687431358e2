/*
 * Keeps the menu's items alive, looks them up by id, and moves the current item, redirecting to
 * the first item whenever the target sits in a disabled branch.
 */
#include "menu/Menu.h"

#include <sonaveracpp/Tracer.h>

namespace Morvex
{
namespace HW
{
namespace Menu
{

using Tools::trace;
using Tools::Tracer;

Item *Menu::addItem(std::unique_ptr<Item> item, Id id)
{
    Item *added = item.get();
    m_items.push_back(std::move(item));
    // Several items may share one id; they are kept in creation order, which getFirstItemById and
    // visitItemsWithId rely on.
    if (id.getValue() != 0)
        m_index[id].push_back(added);
    return added;
}

void Menu::open()
{
    if (!m_items.empty())
        navigateTo(m_items.front().get());
}

void Menu::close()
{
    if (!m_currentItem)
        return;
    m_currentItem->leave();
    m_currentItem = nullptr;
}

void Menu::navigateTo(Item *target)
{
    if (!target)
        return;
    // Walks up through every ancestor, because an enabled item under a disabled parent must not
    // become current either.
    for (const Item *item = target; item; item = item->getNavigation().parent) {
        if (!item->isEnabled()) {
            // The first item is taken without checking whether it is enabled.
            target = m_items.front().get();
            break;
        }
    }
    if (target == m_currentItem)
        return;
    Item *previous = m_currentItem;
    // Set before leave, so that a leave which calls navigateTo sees the new current item rather
    // than the old one.
    m_currentItem = target;
    if (previous)
        previous->leave();
    // Leaving may have moved on already.
    if (m_currentItem)
        m_currentItem->enter();
}

Item *Menu::getFirstItemById(Id id) const
{
    const auto found = m_index.find(id);
    if (found == m_index.end() || found->second.empty())
        return nullptr;
    return found->second.front();
}

void Menu::visitItems(const Visitor &visitor)
{
    for (const std::unique_ptr<Item> &item : m_items) {
        if (visitor(*item))
            return;
    }
}

void Menu::visitItemsWithId(Id id, const Visitor &visitor)
{
    const auto found = m_index.find(id);
    if (found == m_index.end())
        return;
    for (Item *item : found->second) {
        if (visitor(*item))
            return;
    }
}

void Menu::setEnabledForId(Id id, bool enabled)
{
    const auto found = m_index.find(id);
    if (found == m_index.end()) {
        trace(Tracer::Error, "menu item with", static_cast<int>(id.getValue()), "not found");
        return;
    }
    for (Item *item : found->second)
        item->setEnabled(enabled);
    // Navigating to the current item applies the disabled rule: a still reachable item stays,
    // otherwise the user lands on the first item; with the menu closed the null target does
    // nothing.
    navigateTo(m_currentItem);
}

} // namespace Menu
} // namespace HW
} // namespace Morvex
