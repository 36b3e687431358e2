#include <sonaveracpp/SharedObject.h>

#include <sonavera/trace/sonavera_trace.h>

#include <glib.h>

#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "Sonaveracpp"

namespace Morvex
{
namespace Tools
{

SharedObject::~SharedObject()
{
    // Destroyed while still referenced: a programming error, so show who did it and stop.
    const int refCount = m_refCount.load();
    const int weakRefCount = m_weakRefCount.load();
    if (refCount != 0 || weakRefCount != 0) {
        sonavera_trace_callers();
    }
    // g_assert_cmpint, spelled out so that the message names the members.
    if (refCount != 0) {
        g_assertion_message_cmpnum(G_LOG_DOMAIN, __FILE__, __LINE__, G_STRFUNC, "m_refCount == 0", refCount, "==", 0,
                                   'i');
    }
    if (weakRefCount != 0) {
        g_assertion_message_cmpnum(G_LOG_DOMAIN, __FILE__, __LINE__, G_STRFUNC, "m_weakRefCount == 0", weakRefCount,
                                   "==", 0, 'i');
    }
}

void SharedObject::ref()
{
    m_weakRefCount.fetch_add(1);
    // The result of the increment itself decides, so that exactly one of several threads taking
    // a first reference at once runs init().
    if (m_refCount.fetch_add(1) == 0) {
        init();
    }
}

void SharedObject::unref()
{
    if (m_refCount.fetch_sub(1) == 1) {
        deInit();
    }
    weakUnref();
}

void SharedObject::weakRef()
{
    m_weakRefCount.fetch_add(1);
}

void SharedObject::weakUnref()
{
    if (m_weakRefCount.fetch_sub(1) == 1) {
        delete this;
    }
}

} // namespace Tools
} // namespace Morvex
