// Scripts load it with ctypes: through ctypes.CDLL the call lets the
// interpreter lock go while it waits (as a socket read does), through
// ctypes.PyDLL it keeps the lock (as a long computation inside the library
// does).
#include <cerrno>
#include <sys/socket.h>

// Sends one byte 'r' on the connected socket, then waits for one byte from
// the peer; the count read (0 when the peer closed), -1 on an error. A
// signal that interrupts the wait does not end it (as in a library that
// reads again after an interrupted read): only the peer does.
extern "C" int zorSignalThenWait(int socket)
{
    char byte = 'r';
    if (send(socket, &byte, 1, 0) != 1)
        return -1;
    for (;;) {
        const ssize_t got = recv(socket, &byte, 1, 0);
        if (got >= 0 || errno != EINTR)
            return static_cast<int>(got);
    }
}
