#!/usr/bin/env python3
"""Loopback HTTP server for the update tests: the files of one folder behind
HTTP Basic authentication, the way an update server's web folder is kept.

    catalogserver.py --root DIR --user NAME --password PASSWORD [--user ... --password ...]

Listens on 127.0.0.1 at a free port and prints "PORT <n>" once it does; then
one line per request, printed before the answer is sent:

    REQ <path> auth=<Authorization header, or -> status=<status>

Every request without the right credentials gets 401 with a Basic challenge.
A path holding one of these folder names serves the file named by the path
without it, in a way of its own ("/updates/stall/big.bin" stalls on
"/updates/big.bin"):

    /open/     needs no login
    /short/    announces 100 bytes more than it sends, then closes
    /chunked/  sends the body in chunks (no length announced)
    /gzip/     sends the body gzip-compressed (Content-Encoding: gzip),
               whatever the request accepts
    /bomb/     sends 1 GiB of zeros gzip-compressed in place of the file:
               about 1 MB on the wire (made once, on the first such request)
    /accepted/ answers with the request's Accept-Encoding header as the body
               ("-" when it has none), in place of the file
    /stall/    sends the headers and half the body, then waits until the
               client goes away
    /status/N  answers with status N (302 carries a Location header)
    /huge/     announces 300 MiB and sends the file followed by XML comments
               up to that size, as long as the client takes them
    /endless/  the same without announcing a length (chunked)
    /trickle/  announces the file's length, then sends one byte every 100 ms
    /drip/     announces the file's length, then sends 2 KiB every 200 ms

A file beside the served one, named as it with ".mode" appended, names one of
these ways (without slashes) for addresses whose path is fixed, such as a
catalogue's.

It ends when its standard input closes or reads "QUIT".
"""
import argparse
import base64
import gzip
import http.server
import os
import socket
import sys
import threading
import time
import urllib.parse
import zlib


MODES = ("short", "chunked", "gzip", "bomb", "accepted", "stall", "huge", "endless", "trickle", "drip")
BOMB_SIZE = 1024 * 1024 * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", action="append", required=True)
    parser.add_argument("--password", action="append", required=True)
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    accepted = set(
        "Basic " + base64.b64encode((u + ":" + p).encode("utf-8")).decode("ascii")
        for u, p in zip(args.user, args.password))
    log_lock = threading.Lock()
    bomb_lock = threading.Lock()
    bombs = []

    def bomb():
        with bomb_lock:
            if not bombs:
                packer = zlib.compressobj(9, zlib.DEFLATED, 31)
                zeros = bytes(1024 * 1024)
                parts = [packer.compress(zeros) for _ in range(BOMB_SIZE // len(zeros))]
                parts.append(packer.flush())
                bombs.append(b"".join(parts))
            return bombs[0]

    def log(line):
        with log_lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *fmt_args):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except OSError:
                # The client went away before all of it (it refused it).
                self.close_connection = True

        def file_bytes(self, relative):
            # The request path is percent-encoded; the files are named as
            # the decoded text reads.
            relative = urllib.parse.unquote(relative)
            path = os.path.realpath(os.path.join(root, relative.lstrip("/")))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        def do_GET(self):
            auth = self.headers.get("Authorization")
            path = self.path
            is_open = "/open/" in path
            path = path.replace("/open/", "/", 1)
            mode = ""
            status_code = 0
            if "/status/" in path:
                mode = "status"
                status_code = int(path.rsplit("/status/", 1)[1].strip("/"))
            for name in MODES:
                folder = "/" + name + "/"
                if folder in path:
                    mode, path = name, path.replace(folder, "/", 1)
                    break
            if not mode:
                named = self.file_bytes(path + ".mode")
                if named is not None and named.decode().strip() in MODES:
                    mode = named.decode().strip()
            if auth not in accepted and not is_open:
                status = 401
            elif mode == "status":
                status = status_code
            elif mode == "accepted":
                body = (self.headers.get("Accept-Encoding") or "-").encode("latin-1")
                status = 200
            else:
                body = self.file_bytes(path)
                status = 200 if body is not None else 404
            log("REQ %s auth=%s status=%d" % (self.path, auth or "-", status))

            if status == 401:
                self.answer(401, b"login required",
                            [("WWW-Authenticate", 'Basic realm="updates"')])
            elif status != 200:
                headers = [("Location", "/elsewhere")] if status == 302 else []
                self.answer(status, b"status %d" % status, headers)
            elif mode == "short":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body) + 100))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                self.close_connection = True
            elif mode == "chunked":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                # Small bodies in tiny chunks, so that chunk boundaries fall
                # everywhere; big ones in page-sized chunks, one send each.
                step = 7 if len(body) < 4096 else 4096
                for i in range(0, len(body), step):
                    chunk = body[i:i + step]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.write(b"0\r\n\r\n")
            elif mode in ("gzip", "bomb"):
                packed = gzip.compress(body) if mode == "gzip" else bomb()
                self.answer(200, packed, [("Content-Encoding", "gzip")])
            elif mode == "stall":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                self.connection.settimeout(0.2)
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    try:
                        if not self.connection.recv(1024):
                            break
                    except socket.timeout:
                        continue
                    except OSError:
                        break
                self.close_connection = True
            elif mode in ("huge", "endless"):
                self.send_padded(body, 300 * 1024 * 1024, mode == "endless")
            elif mode in ("trickle", "drip"):
                step, pause = (1, 0.1) if mode == "trickle" else (2048, 0.2)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.flush()
                try:
                    for i in range(0, len(body), step):
                        time.sleep(pause)
                        self.wfile.write(body[i:i + step])
                        self.wfile.flush()
                except OSError:
                    pass
                self.close_connection = True
            else:
                self.answer(200, body)

        def send_padded(self, body, size, chunked):
            self.send_response(200)
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            padding = b"<!-- padding of a catalogue far too large -->\n" * 1400
            sent = 0
            try:
                while sent < size:
                    piece = (body if sent == 0 else padding)[:size - sent]
                    if chunked:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    else:
                        self.wfile.write(piece)
                    sent += len(piece)
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
            self.close_connection = True

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            # A client that went away (it refused an answer) is no error.
            if not isinstance(sys.exc_info()[1], OSError):
                super().handle_error(request, client_address)

    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    log("PORT %d" % server.server_address[1])
    for line in sys.stdin:
        if line.strip() == "QUIT":
            break
    os._exit(0)


if __name__ == "__main__":
    main()
