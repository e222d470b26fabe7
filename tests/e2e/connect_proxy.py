#!/usr/bin/env python3
"""A local proxy for https targets that logs every tunnel it is asked for.

    connect_proxy.py --log FILE [--auth USER:PASSWORD]

Binds 127.0.0.1 on a free port and prints that port as its first line. It
speaks HTTP CONNECT (what a client sends an http proxy for an https address)
and SOCKS 5 on the same port, and appends one JSON line per request to the
log:
  {"kind": "http" or "socks5", "target": "host:port",
   "user_agent": "..." (CONNECT's header; "" for SOCKS), "user": "..." or
   null, "status": 200, or 403, 405, 407, 502 as an http proxy says them}
then relays bytes both ways. Targets are reached on the loopback address
only: "localhost", any "*.localhost" name (the names the tests use) and
127.0.0.0/8 or ::1; any other target is refused (403) and never contacted.
With --auth a request without those credentials (Proxy-Authorization: Basic;
SOCKS 5's user name and password) is refused (407). Ends on SIGTERM or
SIGINT; a tunnel idle for 120 s is closed. A proxy of its own rather than a
packaged one: it must reach the *.localhost names the shell's clients
resolve to loopback themselves, which the system's resolver does not know.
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
        first = self.rfile.read(1)
        if first == b"\x05":
            self.socks5()
        elif first:
            self.http_connect(first)

    def http_connect(self, first: bytes) -> None:
        head = (first + self.rfile.readline(65536)).decode("latin-1").rstrip("\r\n")
        headers: dict[str, str] = {}
        while True:
            line = self.rfile.readline(65536).decode("latin-1").rstrip("\r\n")
            if not line:
                break
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        method, _, rest = head.partition(" ")
        target = rest.split(" ", 1)[0]
        agent = headers.get("user-agent", "")
        user = self.basic_user(headers.get("proxy-authorization", ""))
        reasons = {200: "Connection established", 403: "Forbidden", 405: "Method Not Allowed",
                   407: "Proxy Authentication Required", 502: "Bad Gateway"}

        def answer(status: int, extra: str = "") -> None:
            self.record("http", target, agent, user, status)
            self.wfile.write(f"HTTP/1.1 {status} {reasons[status]}\r\n{extra}Content-Length: 0\r\n\r\n".encode())

        if method != "CONNECT":
            return answer(405)
        if self.server.auth is not None and user is None:
            return answer(407, "Proxy-Authenticate: Basic realm=\"test\"\r\n")
        host, _, port = target.rpartition(":")
        upstream = self.connect(host, port)
        if not isinstance(upstream, socket.socket):
            return answer(upstream)
        with upstream:
            answer(200)
            self.relay(upstream)

    def socks5(self) -> None:
        """SOCKS 5 (RFC 1928), with user name and password (RFC 1929) when
        the proxy asks for them."""
        methods = self.take(self.take(1)[0])
        wanted = 0x02 if self.server.auth is not None else 0x00
        if wanted not in methods:
            self.wfile.write(b"\x05\xff")
            return self.record("socks5", "", "", None, 407)
        self.wfile.write(bytes([5, wanted]))
        user = None
        if wanted == 0x02:
            self.take(1)
            name = self.take(self.take(1)[0]).decode(errors="replace")
            password = self.take(self.take(1)[0]).decode(errors="replace")
            if (name, password) != self.server.auth:
                self.wfile.write(b"\x01\x01")
                return self.record("socks5", "", "", None, 407)
            self.wfile.write(b"\x01\x00")
            user = name
        _version, command, _reserved, kind = self.take(4)
        if kind == 1:
            host = socket.inet_ntop(socket.AF_INET, self.take(4))
        elif kind == 4:
            host = "[" + socket.inet_ntop(socket.AF_INET6, self.take(16)) + "]"
        else:
            host = self.take(self.take(1)[0]).decode(errors="replace")
        port = str(int.from_bytes(self.take(2), "big"))
        target = f"{host}:{port}"
        upstream = self.connect(host, port) if command == 1 else 405
        codes = {200: 0, 403: 2, 405: 7, 502: 5}

        def answer(status: int) -> None:
            self.record("socks5", target, "", user, status)
            self.wfile.write(bytes([5, codes[status], 0, 1, 0, 0, 0, 0, 0, 0]))

        if not isinstance(upstream, socket.socket):
            return answer(upstream)
        with upstream:
            answer(200)
            self.relay(upstream)

    def take(self, count: int) -> bytes:
        """Exactly count bytes of the request (it ended: ConnectionError)."""
        data = b""
        while len(data) < count:
            chunk = self.rfile.read(count - len(data))
            if not chunk:
                raise ConnectionError("the client ended its request early")
            data += chunk
        return data

    @staticmethod
    def connect(host: str, port: str) -> socket.socket | int:
        """A connection to a loopback target, or the status that refuses it."""
        address = loopback_target(host)
        if address is None or not port.isdigit():
            return 403
        try:
            return socket.create_connection((address, int(port)), timeout=IDLE)
        except OSError:
            return 502

    def basic_user(self, authorization: str) -> str | None:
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

    def record(self, kind: str, target: str, agent: str, user: str | None, status: int) -> None:
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"kind": kind, "target": target, "user_agent": agent, "user": user,
                                  "status": status}) + "\n")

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
