#!/usr/bin/env python3
"""A local HTTPS host whose answers the update tests script by path.

    fault_host.py --cert PEM --key PEM --root DIR --log FILE

Binds 127.0.0.1 on a free port and prints that port as its first line.
Paths:
  /files/<name>            200 with the file root/<name> (404 when missing)
  /status/<code>           that status, empty body
  /reset/<name>            200 with the file's full Content-Length, half the
                           body, then a connection reset
  /stall/<name>            200 with the full Content-Length, half the body,
                           then nothing more until the host ends
  /silent                  reads the request and never answers
  /redirect/<path>         302 to /<path>
  /redirect-loop           302 to itself
  /redirect-http/<path>    302 to http://127.0.0.1:<port>/<path> (plain http)
  /redirect-host/<path>    302 to https://localhost:<port>/<path> (another host)
  /trickle/<name>          200 with the file's full Content-Length, the body
                           in 6 parts half a second apart
  /huge/<bytes>            200 announcing that Content-Length, then zeros
                           until the client goes
  /endless                 200 without a Content-Length, zeros until the
                           client goes
Every request is appended to the log as one JSON line:
  {"path": "...", "headers": {"name": "value", ...}}
(a header given twice is logged as "value, value").
"""

import argparse
import json
import os
import socket
import ssl
import struct
import sys
import socketserver
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True
STOP = threading.Event()
socketserver_bind = socketserver.TCPServer.server_bind


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fault-host"
    sys_version = ""

    def log_message(self, *args):  # the JSON log is the record
        pass

    def record(self):
        headers = {}
        for name, value in self.headers.items():
            key = name.lower()
            headers[key] = headers[key] + ", " + value if key in headers else value
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "headers": headers}) + "\n")

    def send_head(self, status, length, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def file_body(self, name):
        path = os.path.join(self.server.root, name)
        if "/" in name or not os.path.isfile(path):
            self.send_head(404, 0)
            return None
        with open(path, "rb") as f:
            return f.read()

    def stream_zeros(self):
        block = bytes(64 * 1024)
        deadline = time.monotonic() + 60
        try:
            while not STOP.is_set() and time.monotonic() < deadline:
                self.wfile.write(block)
        except OSError:
            pass  # the client went, as it should

    def do_GET(self):
        self.record()
        self.close_connection = True
        path = self.path.split("?", 1)[0]
        kind, _, rest = path.lstrip("/").partition("/")
        if kind == "files":
            body = self.file_body(rest)
            if body is not None:
                self.send_head(200, len(body))
                self.wfile.write(body)
        elif kind == "status":
            self.send_head(int(rest), 0)
        elif kind in ("reset", "stall"):
            body = self.file_body(rest)
            if body is None:
                return
            self.send_head(200, len(body))
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if kind == "stall":
                STOP.wait(600)
            else:
                # Give the client time to read the head and the first half:
                # a reset throws away whatever it has not read yet, and the
                # test is about a reset in the middle of the body.
                STOP.wait(1.0)
                raw = self.connection
                raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                raw.close()
        elif kind == "silent":
            STOP.wait(600)
        elif kind == "redirect":
            self.send_head(302, 0, [("Location", "/" + rest)])
        elif kind == "redirect-loop":
            self.send_head(302, 0, [("Location", "/redirect-loop")])
        elif kind == "redirect-http":
            self.send_head(302, 0, [("Location", f"http://127.0.0.1:{self.server.server_port}/{rest}")])
        elif kind == "redirect-host":
            self.send_head(302, 0, [("Location", f"https://localhost:{self.server.server_port}/{rest}")])
        elif kind == "trickle":
            body = self.file_body(rest)
            if body is None:
                return
            self.send_head(200, len(body))
            parts = 6
            for i in range(parts):
                if i > 0:
                    STOP.wait(0.5)
                self.wfile.write(body[len(body) * i // parts : len(body) * (i + 1) // parts])
                self.wfile.flush()
        elif kind == "huge":
            self.send_head(200, int(rest))
            self.stream_zeros()
        elif kind == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.stream_zeros()
        else:
            self.send_head(404, 0)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # HTTPServer would look up the host's name, which can wait on DNS.
        socketserver_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def get_request(self):
        sock, address = super().get_request()
        # The handshake happens in the handler's thread, on first read.
        return self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # resets and aborted handshakes are what this host is for


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(args.cert, args.key)
    server.root = args.root
    server.log_path = args.log
    server.log_lock = threading.Lock()
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    finally:
        STOP.set()


if __name__ == "__main__":
    main()
