#pragma once

// Counts the allocations of the thread that asks for it, to show that a block allocates nothing.
// The program's operator new and delete are replaced in AllocationCounting.cpp: a test program or
// benchmark that counts links the target sonaveradsp-allocation-counting.

namespace AllocationCounting
{
extern thread_local bool t_countAllocations;
extern thread_local unsigned t_allocations;
} // namespace AllocationCounting
