// The replacement operator new and delete behind AllocationCounting.h. They live in a source file
// of their own so that each program has exactly one definition, and the compiler never sees the
// replacement beside a caller it could pair with the library's own delete.

#include "AllocationCounting.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace AllocationCounting
{
thread_local bool t_countAllocations = false;
thread_local unsigned t_allocations = 0;
} // namespace AllocationCounting

void *operator new(std::size_t size)
{
    if (AllocationCounting::t_countAllocations) {
        ++AllocationCounting::t_allocations;
    }
    if (void *p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
