#pragma once

// Read-only questions about the network set-up, for diagnostics.

#include <cstdint>
#include <functional>
#include <string>

struct ifaddrs;

namespace Morvex
{
namespace Tools
{

class NetworkInfo
{
public:
    // What getsockopt reports for a TCP socket.
    struct info_t {
        int32_t receiveBufferSize; // SO_RCVBUF
        int32_t sendBufferSize;    // SO_SNDBUF
        int32_t maxSegmentSize;    // TCP_MAXSEG
    };

    // The interface's MTU, or -1.
    static int getMtu(const std::string &interfaceName);
    // False for -1 or at the first failing query; the fields read before it stay written.
    static bool getTcpInfo(int socketFd, info_t &info);
    // The same for a fresh TCP socket.
    static bool getTcpInfo(info_t &info);
    // Calls fn for every entry that carries interface statistics (the link-level ones), in the
    // order getifaddrs lists them; false when the list cannot be read.
    static bool iterateInterfaces(const std::function<void(ifaddrs *)> &fn);
};

} // namespace Tools
} // namespace Morvex
