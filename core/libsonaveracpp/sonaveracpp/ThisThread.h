#pragma once

#include <string>

// Small utilities for the calling thread, beside std::this_thread's own.
namespace std
{
namespace this_thread
{

// Names the calling thread with the first 15 bytes of name (the kernel's limit); returns the
// pthread_setname_np result.
int set_name(const std::string &name);

// pthread_setschedparam of the calling thread; true on success.
bool set_scheduling(int policy, int priority);

} // namespace this_thread
} // namespace std
