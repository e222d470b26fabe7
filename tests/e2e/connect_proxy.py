#!/usr/bin/env python3
"""A local HTTP proxy for https targets that logs every tunnel it is asked for.

    connect_proxy.py --log FILE [--auth USER:PASSWORD]

Binds 127.0.0.1 on a free port and prints that port as its first line. It
answers CONNECT only (what a client sends an http proxy for an https
address) and appends one JSON line per request to the log:
  {"target": "host:port", "user_agent": "...", "user": "..." or null,
   "status": 200}
then relays bytes both ways. Targets are reached on the loopback address
only: "localhost", any "*.localhost" name (the names the tests use) and
127.0.0.0/8 or ::1; any other target is answered 403 and never contacted.
With --auth a request without those credentials (Proxy-Authorization: Basic)
is answered 407. Ends on SIGTERM or SIGINT; a tunnel idle for 120 s is
closed. A proxy of its own rather than a packaged one: it must reach the
*.localhost names the shell's clients resolve to loopback themselves, which
the system's resolver does not know.
"""

from __future__ import annotations

import argparse
import base64
import ipaddress
import json
import select
import signal
import socket
import socketserver
import sys
import threading

sys.dont_write_bytecode = True
IDLE = 120.0


def loopback_target(host: str) -> str | None:
    """The loopback address for host, or None when it is not a loopback name."""
    name = host.strip("[]").lower()
    if name == "localhost" or name.endswith(".localhost"):
        return "127.0.0.1"
    try:
        address = ipaddress.ip_address(name)
    except ValueError:
        return None
    return str(address) if address.is_loopback else None


class Handler(socketserver.StreamRequestHandler):
    # Unbuffered: the request is read byte by byte, so nothing of the tunnel
    # that follows it is left behind in a buffer.
    rbufsize = 0

    def handle(self) -> None:
        self.request.settimeout(IDLE)
        head = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
        headers: dict[str, str] = {}
        while True:
            line = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
            if not line:
                break
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        method, _, rest = head.partition(" ")
        target = rest.split(" ", 1)[0]
        user = self.user(headers.get("proxy-authorization", ""))
        if method != "CONNECT":
            return self.answer(target, headers, user, 405, "Method Not Allowed")
        if self.server.auth is not None and user != self.server.auth[0]:
            return self.answer(target, headers, user, 407, "Proxy Authentication Required",
                               "Proxy-Authenticate: Basic realm=\"test\"\r\n")
        host, _, port = target.rpartition(":")
        address = loopback_target(host)
        if address is None or not port.isdigit():
            return self.answer(target, headers, user, 403, "Forbidden")
        try:
            upstream = socket.create_connection((address, int(port)), timeout=IDLE)
        except OSError:
            return self.answer(target, headers, user, 502, "Bad Gateway")
        with upstream:
            self.answer(target, headers, user, 200, "Connection established")
            self.relay(upstream)

    def user(self, authorization: str) -> str | None:
        """The user name of Basic credentials the server accepts, else None."""
        kind, _, encoded = authorization.partition(" ")
        if kind.lower() != "basic":
            return None
        try:
            name, _, password = base64.b64decode(encoded).decode().partition(":")
        except (ValueError, UnicodeDecodeError):
            return None
        if self.server.auth is not None and (name, password) != self.server.auth:
            return None
        return name

    def answer(self, target: str, headers: dict[str, str], user: str | None, status: int, reason: str,
               extra: str = "") -> None:
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"target": target, "user_agent": headers.get("user-agent", ""), "user": user,
                                  "status": status}) + "\n")
        self.wfile.write(f"HTTP/1.1 {status} {reason}\r\n{extra}Content-Length: 0\r\n\r\n".encode())
        self.wfile.flush()

    def relay(self, upstream: socket.socket) -> None:
        client = self.request
        sockets = [client, upstream]
        while True:
            ready, _, _ = select.select(sockets, [], [], IDLE)
            if not ready:
                return
            for source in ready:
                other = upstream if source is client else client
                try:
                    data = source.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                try:
                    other.sendall(data)
                except OSError:
                    return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log", required=True, help="file to append one JSON line per request to")
    parser.add_argument("--auth", help="USER:PASSWORD the proxy asks for")
    options = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.log_path = options.log
    server.log_lock = threading.Lock()
    server.auth = tuple(options.auth.split(":", 1)) if options.auth else None
    open(options.log, "a").close()

    def stop(*_args) -> None:
        threading.Thread(target=server.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
