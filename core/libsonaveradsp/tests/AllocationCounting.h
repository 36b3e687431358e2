#pragma once

// Counts the allocations of the thread that asks for it, to show that a block allocates nothing.
// Replaces the program's operator new and delete: include it in one source file of a test
// program only.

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
