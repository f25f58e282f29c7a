#!/usr/bin/env python3
"""A plain TCP client for the remote-control tests, run as a child process.

    rcclient.py <host> <port> [listen] [rcvbuf=<bytes>]

With "listen" it listens on host and port instead (reporting LISTENING once
it does) and takes the first connection, as a server that a remote control
in client mode connects to. With "rcvbuf=" its socket buffers at most about
that much of what it receives (the system's automatic sizing otherwise).

Commands on stdin, one per line:
    send <hex>   write these bytes to the peer
    pause        stop reading from the socket (the peer's output backs up)
    resume       read again
    heads        from now on report each complete frame (ended by an empty
                 line) as HEAD instead of the bytes as DATA, so that large
                 frames cost the test little
    close        close the connection and end

Reports on stdout, one per line, flushed at once:
    LISTENING            listening (listen mode)
    CONNECTED            the connection is made
    REFUSED <reason>     it could not be made (the program ends)
    DATA <hex>           bytes received, as they came
    HEAD <length> <hex>  a frame of that many bytes, its first 200 in hex
    CLOSED               the peer closed the connection (the program ends)
"""
import os
import selectors
import socket
import sys


def report(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def connect(host, port, listen, rcvbuf):
    if not listen:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            # Before the connection is made, so that its window follows.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.settimeout(10)
        sock.connect((host, port))
        return sock
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        # The accepted connection takes it over, with its window.
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    server.bind((host, port))
    server.listen(1)
    report("LISTENING")
    sock, _ = server.accept()
    server.close()
    return sock


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    listen = "listen" in sys.argv[3:]
    rcvbuf = 0
    for arg in sys.argv[3:]:
        if arg.startswith("rcvbuf="):
            rcvbuf = int(arg[7:])
    try:
        sock = connect(host, port, listen, rcvbuf)
    except OSError as error:
        report("REFUSED " + str(error))
        return 1
    sock.setblocking(False)
    report("CONNECTED")

    selector = selectors.DefaultSelector()
    stdin = sys.stdin.fileno()
    selector.register(stdin, selectors.EVENT_READ, "stdin")
    selector.register(sock, selectors.EVENT_READ, "socket")
    reading = True
    heads = False
    frame = bytearray()
    pending = b""
    while True:
        for key, _ in selector.select():
            if key.data == "socket":
                try:
                    data = sock.recv(1 << 20)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:
                    report("CLOSED")
                    return 0
                if not heads:
                    report("DATA " + data.hex())
                    continue
                start = len(frame)
                frame += data
                at = frame.find(b"\n\n", max(0, start - 1))
                while at >= 0:
                    report("HEAD %d %s" % (at, bytes(frame[:min(at, 200)]).hex()))
                    del frame[:at + 2]
                    at = frame.find(b"\n\n")
                continue
            chunk = os.read(stdin, 65536)
            if not chunk:
                sock.close()
                return 0
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode("ascii").split(" ", 1)
                if words[0] == "send":
                    payload = bytes.fromhex(words[1] if len(words) > 1 else "")
                    sock.setblocking(True)
                    try:
                        sock.sendall(payload)
                    except OSError:
                        report("CLOSED")
                        return 0
                    sock.setblocking(False)
                elif words[0] == "pause" and reading:
                    selector.unregister(sock)
                    reading = False
                elif words[0] == "resume" and not reading:
                    selector.register(sock, selectors.EVENT_READ, "socket")
                    reading = True
                elif words[0] == "heads":
                    heads = True
                elif words[0] == "close":
                    sock.close()
                    return 0


if __name__ == "__main__":
    sys.exit(main())
