#pragma once

#include <sonaveracpp/SlotBase.h>

#include <memory>

namespace Morvex
{
namespace Tools
{

// Owns one connected slot of a Signal: the slot is unlinked when the last Connection owning it
// goes or disconnect() is called. Copies share the slot. The last copy of a connected slot must
// be dropped on the signal's thread.
class Connection
{
public:
    using WeakHandle = std::weak_ptr<const Detail::SlotBase>;

    Connection() = default;
    Connection(const std::shared_ptr<const Detail::SlotBase> &slot);

    void swap(Connection &other) noexcept;

    // False when empty, and once the signal that held the slot is gone.
    bool isConnected() const;
    void disconnect();

    // Refers to the slot without keeping it.
    WeakHandle getWeakHandle() const;
    // Owns the slot again while it still exists; empty otherwise.
    static Connection fromWeakHandle(const WeakHandle &handle);

private:
    std::shared_ptr<const Detail::SlotBase> m_slot;
};

} // namespace Tools
} // namespace Morvex
