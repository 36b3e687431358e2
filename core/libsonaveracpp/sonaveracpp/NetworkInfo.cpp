/*
 * Answers diagnostic questions about the network through socket system calls. It reads a named
 * interface's MTU with an ioctl on a short-lived datagram socket, and the buffer sizes and maximum
 * segment size of a TCP socket with getsockopt. It also walks the getifaddrs list. Both functions
 * that open a descriptor close it before they return, failures come back as -1 or false rather
 * than as exceptions, and the interface list is released by a scope guard.
 */
#include <sonaveracpp/NetworkInfo.h>

#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Morvex
{
namespace Tools
{

int NetworkInfo::getMtu(const std::string &interfaceName)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    struct ifreq request;
    // Zeroing first leaves every name shorter than the field zero-terminated.
    std::memset(&request, 0, sizeof(request));
    // At most IFNAMSIZ bytes; a name of that length has no terminating zero, which the kernel
    // supplies itself.
    std::memcpy(request.ifr_name, interfaceName.c_str(), std::min(interfaceName.size(), sizeof(request.ifr_name)));
    request.ifr_addr.sa_family = AF_INET;
    const int result = ::ioctl(fd, SIOCGIFMTU, &request);
    ::close(fd);
    // ifr_mtu is read only after the ioctl has succeeded.
    return result < 0 ? -1 : request.ifr_mtu;
}

bool NetworkInfo::getTcpInfo(int socketFd, info_t &info)
{
    if (socketFd == -1) {
        return false;
    }
    // Each query writes straight into its field of info, so the order decides what a failure
    // leaves behind: if TCP_MAXSEG fails, both buffer sizes are already written.
    const struct {
        int level;
        int option;
        int32_t *value;
    } queries[] = {
        {SOL_SOCKET, SO_RCVBUF, &info.receiveBufferSize},
        {SOL_SOCKET, SO_SNDBUF, &info.sendBufferSize},
        {IPPROTO_TCP, TCP_MAXSEG, &info.maxSegmentSize},
    };
    for (const auto &query : queries) {
        int32_t value = 0;
        // getsockopt may shorten length; value starts at zero so that the bytes it leaves
        // unwritten stay zero.
        socklen_t length = sizeof(value);
        if (::getsockopt(socketFd, query.level, query.option, &value, &length) != 0) {
            return false;
        }
        *query.value = value;
    }
    return true;
}

bool NetworkInfo::getTcpInfo(info_t &info)
{
    // A new, unconnected socket reports the values that sockets start with.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool result = getTcpInfo(fd, info);
    ::close(fd);
    return result;
}

bool NetworkInfo::iterateInterfaces(const std::function<void(ifaddrs *)> &fn)
{
    struct ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    // Freed however fn leaves.
    struct Release {
        ifaddrs *list;
        ~Release() { ::freeifaddrs(list); }
    } release{list};
    for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // Entries without ifa_data are skipped and never reach fn.
        if (entry->ifa_data) {
            fn(entry);
        }
    }
    return true;
}

} // namespace Tools
} // namespace Morvex
