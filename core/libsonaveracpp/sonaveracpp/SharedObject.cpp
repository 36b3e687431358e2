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
    if (m_refCount.load() != 0 || m_weakRefCount.load() != 0) {
        sonavera_trace_callers();
    }
    g_assert_cmpint(m_refCount.load(), ==, 0);
    g_assert_cmpint(m_weakRefCount.load(), ==, 0);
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
