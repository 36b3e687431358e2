/* Loaded with LD_PRELOAD: the first bind() of a TCP socket to a given port (not 0, which the
 * kernel fills with a free one) of a loopback address in the process fails with EADDRINUSE, as
 * when another socket of the network namespace holds that port already; every other bind() is the
 * C library's. It writes one line for it, "NAME refused 127.0.0.1:PORT"
 * with the program's name, to the file FIRST_BIND_REFUSED_REPORT names (appended), else to
 * standard error after "first-bind-refused: ". */
#define _GNU_SOURCE

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static atomic_int refused;

static int is_loopback_port(const struct sockaddr *address, socklen_t length)
{
    if (address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        const struct sockaddr_in *in = (const struct sockaddr_in *)address;
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127 && in->sin_port != 0;
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(struct sockaddr_in6)) {
        const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)address;
        const struct in6_addr *host = &in6->sin6_addr;
        return (IN6_IS_ADDR_LOOPBACK(host) || (IN6_IS_ADDR_V4MAPPED(host) && host->s6_addr[12] == 127)) &&
               in6->sin6_port != 0;
    }
    return 0;
}

static int is_tcp(int fd)
{
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

static void report(const struct sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        const struct sockaddr_in *in = (const struct sockaddr_in *)address;
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else {
        const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)address;
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    char line[256];
    const int length = snprintf(line, sizeof line, "%s refused %s:%u\n", program_invocation_short_name, text, port);
    const char *path = getenv("FIRST_BIND_REFUSED_REPORT");
    const int fd = path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) {
        /* One write of an appended file: the lines of several processes do not mix. */
        if (write(fd, line, (size_t)length) < 0)
            perror("first-bind-refused");
        close(fd);
    } else {
        fprintf(stderr, "first-bind-refused: %s", line);
    }
}

int bind(int fd, const struct sockaddr *address, socklen_t length)
{
    static int (*real_bind)(int, const struct sockaddr *, socklen_t);
    if (!real_bind)
        real_bind = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "bind");
    if (address && is_loopback_port(address, length) && is_tcp(fd) && !atomic_exchange(&refused, 1)) {
        report(address);
        errno = EADDRINUSE;
        return -1;
    }
    return real_bind(fd, address, length);
}
