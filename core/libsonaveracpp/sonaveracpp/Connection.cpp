#include <sonaveracpp/Connection.h>

namespace Morvex
{
namespace Tools
{

Connection::Connection(const std::shared_ptr<const Detail::SlotBase> &slot) : m_slot(slot) {}

void Connection::swap(Connection &other) noexcept
{
    m_slot.swap(other.m_slot);
}

bool Connection::isConnected() const
{
    return m_slot && m_slot->isConnected();
}

void Connection::disconnect()
{
    // Reset through a local, so that a slot destructor that reaches back here sees us empty.
    std::shared_ptr<const Detail::SlotBase> slot;
    slot.swap(m_slot);
}

Connection::WeakHandle Connection::getWeakHandle() const
{
    return m_slot;
}

Connection Connection::fromWeakHandle(const WeakHandle &handle)
{
    return Connection(handle.lock());
}

} // namespace Tools
} // namespace Morvex
