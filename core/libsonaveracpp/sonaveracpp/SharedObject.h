#pragma once

#include <sonaveracpp/CPointer.h>

#include <atomic>

namespace Morvex
{
namespace Tools
{

// Intrusive reference counting for objects that GLib callbacks and several owners keep alive at
// once. The strong count drives init() (0 -> 1) and deInit() (1 -> 0); a separate weak count,
// which every strong reference also holds, decides when the memory goes. A new object has both
// counts 0.
class SharedObject
{
public:
    SharedObject() = default;
    virtual ~SharedObject();
    SharedObject(const SharedObject &) = delete;
    SharedObject &operator=(const SharedObject &) = delete;

    void ref();
    void unref();
    void weakRef();
    void weakUnref();
    int useCount() const { return m_refCount.load(); }

    // CPointer traits: CPointer<T, SharedObject::SharedObjectTraits, SharedOwnership>.
    struct SharedObjectTraits {
        static void ref(SharedObject *object) { object->ref(); }
        static void unref(SharedObject *object) { object->unref(); }
    };

protected:
    // Start and stop the object's work; they run on the thread that made the transition.
    virtual void init() {}
    virtual void deInit() {}

private:
    std::atomic<int> m_refCount{0};
    std::atomic<int> m_weakRefCount{0};
};

// Gives a class the SharedObject as a virtual base, so that a class shared through several bases
// (class Foo : public Shared<Foo>, public Bar, where Bar is shared too) has one pair of counts.
template <typename T> class Shared : public virtual SharedObject
{
protected:
    Shared() = default;
};

// The owning pointer of shared objects.
template <typename T> using SharedPointer = CPointer<T, SharedObject::SharedObjectTraits, SharedOwnership>;

} // namespace Tools
} // namespace Morvex
