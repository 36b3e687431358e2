#pragma once

#include <utility>

namespace Morvex
{
namespace Tools
{
namespace Detail
{

// An owning pointer without static type: the object's address and the function that deletes it.
// The stored deleter tells the object's type.
class ErasedPointer
{
public:
    ErasedPointer() = default;
    ErasedPointer(const ErasedPointer &) = delete;
    ErasedPointer &operator=(const ErasedPointer &) = delete;
    ErasedPointer(ErasedPointer &&other) noexcept
        : m_object(std::exchange(other.m_object, nullptr)), m_deleter(std::exchange(other.m_deleter, &noDelete))
    {
    }
    ErasedPointer &operator=(ErasedPointer &&other) noexcept
    {
        if (this != &other) {
            ErasedPointer old(std::move(*this));
            m_object = std::exchange(other.m_object, nullptr);
            m_deleter = std::exchange(other.m_deleter, &noDelete);
        }
        return *this;
    }
    ~ErasedPointer() { reset(); }

    template <typename X> static void deleter(void *object) { delete static_cast<X *>(object); }
    static void noDelete(void *) {}

    // Takes ownership of object.
    template <typename X> static ErasedPointer adopt(X *object)
    {
        ErasedPointer pointer;
        pointer.m_object = object;
        pointer.m_deleter = &deleter<X>;
        return pointer;
    }

    // The object when it is an X, else null.
    template <typename X> X *get() const { return m_deleter == &deleter<X> ? static_cast<X *>(m_object) : nullptr; }

    explicit operator bool() const { return m_object != nullptr; }

    void reset()
    {
        void *object = std::exchange(m_object, nullptr);
        auto deleteObject = std::exchange(m_deleter, &noDelete);
        deleteObject(object);
    }

private:
    void *m_object = nullptr;
    void (*m_deleter)(void *) = &noDelete;
};

} // namespace Detail
} // namespace Tools
} // namespace Morvex
