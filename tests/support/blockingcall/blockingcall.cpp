// Scripts load it with ctypes: through ctypes.CDLL the call lets the
// interpreter lock go while it waits (as a socket read does), through
// ctypes.PyDLL it keeps the lock (as a long computation inside the library
// does).
#include <sys/socket.h>

// Sends one byte 'r' on the connected socket, then waits for one byte from
// the peer; the count read (0 when the peer closed), -1 on an error.
extern "C" int zorSignalThenWait(int socket)
{
    char byte = 'r';
    if (send(socket, &byte, 1, 0) != 1)
        return -1;
    return static_cast<int>(recv(socket, &byte, 1, 0));
}
