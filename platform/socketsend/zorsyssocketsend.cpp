#include "zorsyssocketsend.h"

#include <algorithm>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

namespace ZorSysSocketSend {

std::int64_t sendNow(std::intptr_t descriptor, const char *data, std::int64_t size)
{
    if (size <= 0)
        return 0;
    // One call takes at most what its length type carries.
    const std::int64_t piece = std::min<std::int64_t>(size, 1 << 30);
#ifdef _WIN32
    const int sent = ::send(SOCKET(descriptor), data, int(piece), 0);
    if (sent != SOCKET_ERROR)
        return sent;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
#else
    for (;;) {
        // No SIGPIPE for a peer that is gone: the result says it.
        const ssize_t sent = ::send(int(descriptor), data, size_t(piece), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
#endif
}

bool waitWritable(std::intptr_t descriptor, int timeoutMs)
{
#ifdef _WIN32
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(SOCKET(descriptor), &writable);
    fd_set failed = writable;
    timeval limit;
    limit.tv_sec = std::max(0, timeoutMs) / 1000;
    limit.tv_usec = (std::max(0, timeoutMs) % 1000) * 1000;
    return ::select(0, nullptr, &writable, &failed, &limit) > 0;
#else
    pollfd watched = {int(descriptor), POLLOUT, 0};
    // A signal cuts the wait short; the caller's own clock says whether
    // to wait again.
    return ::poll(&watched, 1, std::max(0, timeoutMs)) > 0;
#endif
}

} // namespace ZorSysSocketSend
