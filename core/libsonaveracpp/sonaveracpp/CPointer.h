#pragma once

// Owning pointers to GObject instances and to plain C data.
//
// CPointer<T, Traits, Ownership>
//   Traits says how the pointee is released. A traits type is either
//     - reference counted: static ref(T*) and unref(T*) (GObjectTraits, SharedObject::SharedObjectTraits), or
//     - a deleter: a default-constructible function object called with the pointer (GFreeDeleter).
//   Ownership is SharedOwnership (copyable) or Uncopyable (move-only).
//     - shared + reference counted: a copy takes one more reference;
//     - shared + deleter: the owners share one count and the last one frees the data;
//     - move-only: exactly one owner, whatever the traits.
//
// Constructing from a raw pointer adopts it (no reference is added). fromBorrowed() adds one.
// Pass assign() where a C function hands back an owned pointer through T** (GError** and the like).

#include <glib-object.h>
#include <glib.h>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace Morvex
{
namespace Tools
{

// Base of classes that must not be copied. As the ownership argument of CPointer it selects
// move-only ownership.
class Uncopyable
{
protected:
    Uncopyable() = default;
    ~Uncopyable() = default;

public:
    Uncopyable(const Uncopyable &) = delete;
    Uncopyable &operator=(const Uncopyable &) = delete;
};

// Ownership argument of CPointer: copies share the pointee.
struct SharedOwnership {
};

// Frees memory that came from GLib's allocator.
struct GFreeDeleter {
    void operator()(void *p) const noexcept { g_free(p); }
};

// NULL-terminated text arrays (g_strsplit and friends).
struct GStrvDeleter {
    void operator()(char **p) const noexcept { g_strfreev(p); }
};

// One reference of a GObject instance.
struct GObjectTraits {
    static void ref(void *p) noexcept { g_object_ref(p); }
    static void unref(void *p) noexcept { g_object_unref(p); }
};

struct GErrorDeleter {
    void operator()(GError *p) const noexcept { g_error_free(p); }
};

// Reference-counted GLib types that are not GObjects.
#define SONAVERACPP_REFCOUNT_TRAITS(Name, Type, refFunc, unrefFunc)                                                    \
    struct Name {                                                                                                      \
        static void ref(Type *p) noexcept { refFunc(p); }                                                              \
        static void unref(Type *p) noexcept { unrefFunc(p); }                                                          \
    };
SONAVERACPP_REFCOUNT_TRAITS(GVariantTraits, GVariant, g_variant_ref, g_variant_unref)
SONAVERACPP_REFCOUNT_TRAITS(GBytesTraits, GBytes, g_bytes_ref, g_bytes_unref)
SONAVERACPP_REFCOUNT_TRAITS(GDateTimeTraits, GDateTime, g_date_time_ref, g_date_time_unref)
SONAVERACPP_REFCOUNT_TRAITS(GTimeZoneTraits, GTimeZone, g_time_zone_ref, g_time_zone_unref)
SONAVERACPP_REFCOUNT_TRAITS(GMainLoopTraits, GMainLoop, g_main_loop_ref, g_main_loop_unref)
SONAVERACPP_REFCOUNT_TRAITS(GMainContextTraits, GMainContext, g_main_context_ref, g_main_context_unref)
SONAVERACPP_REFCOUNT_TRAITS(GSourceTraits, GSource, g_source_ref, g_source_unref)
SONAVERACPP_REFCOUNT_TRAITS(GHashTableTraits, GHashTable, g_hash_table_ref, g_hash_table_unref)
SONAVERACPP_REFCOUNT_TRAITS(GKeyFileTraits, GKeyFile, g_key_file_ref, g_key_file_unref)
SONAVERACPP_REFCOUNT_TRAITS(GPtrArrayTraits, GPtrArray, g_ptr_array_ref, g_ptr_array_unref)
SONAVERACPP_REFCOUNT_TRAITS(GRegexTraits, GRegex, g_regex_ref, g_regex_unref)
SONAVERACPP_REFCOUNT_TRAITS(GMatchInfoTraits, GMatchInfo, g_match_info_ref, g_match_info_unref)
SONAVERACPP_REFCOUNT_TRAITS(GThreadTraits, GThread, g_thread_ref, g_thread_unref)
SONAVERACPP_REFCOUNT_TRAITS(GUriTraits, GUri, g_uri_ref, g_uri_unref)
#undef SONAVERACPP_REFCOUNT_TRAITS

// The traits a CPointer<T> uses when none are given: GObject references unless T is one of the
// GLib types below. Other headers may specialise this for their own C types.
template <typename T> struct CPointerDefaultTraits {
    using Type = GObjectTraits;
};
template <> struct CPointerDefaultTraits<char> {
    using Type = GFreeDeleter;
};
template <> struct CPointerDefaultTraits<unsigned char> {
    using Type = GFreeDeleter;
};
template <> struct CPointerDefaultTraits<char *> {
    using Type = GStrvDeleter;
};
template <> struct CPointerDefaultTraits<GError> {
    using Type = GErrorDeleter;
};
#define SONAVERACPP_DEFAULT_TRAITS(Type_, Traits_)                                                                     \
    template <> struct CPointerDefaultTraits<Type_> {                                                                  \
        using Type = Traits_;                                                                                          \
    };
SONAVERACPP_DEFAULT_TRAITS(GVariant, GVariantTraits)
SONAVERACPP_DEFAULT_TRAITS(GBytes, GBytesTraits)
SONAVERACPP_DEFAULT_TRAITS(GDateTime, GDateTimeTraits)
SONAVERACPP_DEFAULT_TRAITS(GTimeZone, GTimeZoneTraits)
SONAVERACPP_DEFAULT_TRAITS(GMainLoop, GMainLoopTraits)
SONAVERACPP_DEFAULT_TRAITS(GMainContext, GMainContextTraits)
SONAVERACPP_DEFAULT_TRAITS(GSource, GSourceTraits)
SONAVERACPP_DEFAULT_TRAITS(GHashTable, GHashTableTraits)
SONAVERACPP_DEFAULT_TRAITS(GKeyFile, GKeyFileTraits)
SONAVERACPP_DEFAULT_TRAITS(GPtrArray, GPtrArrayTraits)
SONAVERACPP_DEFAULT_TRAITS(GRegex, GRegexTraits)
SONAVERACPP_DEFAULT_TRAITS(GMatchInfo, GMatchInfoTraits)
SONAVERACPP_DEFAULT_TRAITS(GThread, GThreadTraits)
SONAVERACPP_DEFAULT_TRAITS(GUri, GUriTraits)
#undef SONAVERACPP_DEFAULT_TRAITS

namespace Detail
{

template <typename Traits, typename T, typename = void> struct IsRefCountedTraits : std::false_type {
};
template <typename Traits, typename T>
struct IsRefCountedTraits<
    Traits, T, std::void_t<decltype(Traits::ref(std::declval<T *>())), decltype(Traits::unref(std::declval<T *>()))>>
    : std::true_type {
};

template <typename T, typename Traits> void releasePointer(T *p) noexcept
{
    if constexpr (IsRefCountedTraits<Traits, T>::value) {
        Traits::unref(p);
    } else {
        Traits{}(p);
    }
}

enum class CPointerKind { RefCounted, SharedDeleter, Unique };

template <typename T, typename Traits, typename Ownership> constexpr CPointerKind cpointerKind()
{
    static_assert(std::is_same_v<Ownership, SharedOwnership> || std::is_same_v<Ownership, Uncopyable>,
                  "CPointer ownership is SharedOwnership or Uncopyable");
    if constexpr (std::is_same_v<Ownership, Uncopyable>) {
        return CPointerKind::Unique;
    } else if constexpr (IsRefCountedTraits<Traits, T>::value) {
        return CPointerKind::RefCounted;
    } else {
        return CPointerKind::SharedDeleter;
    }
}

template <typename T, typename Traits, CPointerKind Kind> class CPointerHolder;

template <typename T, typename Traits> class CPointerHolder<T, Traits, CPointerKind::Unique>
{
public:
    CPointerHolder() noexcept = default;
    explicit CPointerHolder(T *p) noexcept : m_ptr(p) {}
    CPointerHolder(const CPointerHolder &) = delete;
    CPointerHolder &operator=(const CPointerHolder &) = delete;
    CPointerHolder(CPointerHolder &&other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    CPointerHolder &operator=(CPointerHolder &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~CPointerHolder() { reset(); }

    T *get() const noexcept { return m_ptr; }
    void reset(T *p = nullptr) noexcept
    {
        T *old = std::exchange(m_ptr, p);
        if (old) {
            releasePointer<T, Traits>(old);
        }
    }
    // Gives up ownership without releasing.
    T *release() noexcept { return std::exchange(m_ptr, nullptr); }

private:
    T *m_ptr = nullptr;
};

// A reference-counted pointee is held like a unique one; a copy takes a reference of its own.
template <typename T, typename Traits>
class CPointerHolder<T, Traits, CPointerKind::RefCounted> : public CPointerHolder<T, Traits, CPointerKind::Unique>
{
    using Base = CPointerHolder<T, Traits, CPointerKind::Unique>;

public:
    using Base::Base;
    CPointerHolder(const CPointerHolder &other) noexcept : Base(other.get())
    {
        if (this->get()) {
            Traits::ref(this->get());
        }
    }
    CPointerHolder &operator=(const CPointerHolder &other) noexcept
    {
        if (other.get()) {
            Traits::ref(other.get());
        }
        this->reset(other.get());
        return *this;
    }
    CPointerHolder(CPointerHolder &&other) noexcept = default;
    CPointerHolder &operator=(CPointerHolder &&other) noexcept = default;
};

template <typename T, typename Traits> class CPointerHolder<T, Traits, CPointerKind::SharedDeleter>
{
public:
    CPointerHolder() noexcept = default;
    explicit CPointerHolder(T *p) { reset(p); }

    T *get() const noexcept { return m_holder.get(); }
    void reset(T *p = nullptr)
    {
        if (p) {
            m_holder.reset(p, [](T *q) { releasePointer<T, Traits>(q); });
        } else {
            m_holder.reset();
        }
    }
    long useCount() const noexcept { return m_holder.use_count(); }

private:
    std::shared_ptr<T> m_holder;
};

} // namespace Detail

template <typename T, typename Traits = typename CPointerDefaultTraits<T>::Type, typename Ownership = SharedOwnership>
class CPointer : public Detail::CPointerHolder<T, Traits, Detail::cpointerKind<T, Traits, Ownership>()>
{
    using Holder = Detail::CPointerHolder<T, Traits, Detail::cpointerKind<T, Traits, Ownership>()>;

public:
    using element_type = T;
    using traits_type = Traits;
    using ownership_type = Ownership;

    // Receives a pointer through T** and hands it to the CPointer when the full expression ends.
    class AssignProxy
    {
    public:
        explicit AssignProxy(CPointer &target) noexcept : m_target(target) {}
        AssignProxy(const AssignProxy &) = delete;
        AssignProxy &operator=(const AssignProxy &) = delete;
        ~AssignProxy() { m_target.reset(m_received); }
        operator T **() noexcept { return &m_received; }

    private:
        CPointer &m_target;
        T *m_received = nullptr;
    };

    CPointer() noexcept = default;
    CPointer(std::nullptr_t) noexcept {}
    // Adopts p: the CPointer releases it.
    explicit CPointer(T *p) : Holder(p) {}

    // Adds a reference to p (reference-counted traits only) and owns that one.
    static CPointer fromBorrowed(T *p) noexcept
    {
        static_assert(Detail::IsRefCountedTraits<Traits, T>::value, "fromBorrowed needs reference-counted traits");
        if (p) {
            Traits::ref(p);
        }
        return CPointer(p);
    }

    // Drops the current pointee; the returned proxy is passed as the T** argument of a C call.
    AssignProxy assign() noexcept
    {
        this->reset();
        return AssignProxy(*this);
    }

    T *operator->() const noexcept { return this->get(); }
    T &operator*() const noexcept { return *this->get(); }
    explicit operator bool() const noexcept { return this->get() != nullptr; }

    friend bool operator==(const CPointer &a, const CPointer &b) noexcept { return a.get() == b.get(); }
    friend bool operator!=(const CPointer &a, const CPointer &b) noexcept { return a.get() != b.get(); }
    friend bool operator==(const CPointer &a, std::nullptr_t) noexcept { return a.get() == nullptr; }
    friend bool operator!=(const CPointer &a, std::nullptr_t) noexcept { return a.get() != nullptr; }
    friend bool operator==(std::nullptr_t, const CPointer &a) noexcept { return a.get() == nullptr; }
    friend bool operator!=(std::nullptr_t, const CPointer &a) noexcept { return a.get() != nullptr; }
    friend bool operator<(const CPointer &a, const CPointer &b) noexcept { return a.get() < b.get(); }
};

// A move-only holder of GLib-allocated data, e.g. UniqueGChars<char> for a text from g_strdup.
template <typename T> using UniqueGChars = CPointer<T, GFreeDeleter, Uncopyable>;

} // namespace Tools
} // namespace Morvex
