/*
 * Two helpers acting on the calling thread through pthread_self: one sets its name, the other its
 * scheduling policy and priority.
 */
#include <sonaveracpp/ThisThread.h>

#include <pthread.h>
#include <sched.h>

namespace std
{
namespace this_thread
{

int set_name(const std::string &name)
{
    return pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

bool set_scheduling(int policy, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

} // namespace this_thread
} // namespace std
