#!/usr/bin/python3
"""Loopback HTTP server for download tests (standard library only).

Usage: http_test_server.py CONFIG.json; CONFIG names "ready_file", "log_file",
"owner_pid", "user" and "password". Two listeners on 127.0.0.1 (a second
origin for redirects) and a third on [::1]; "PORT OTHERPORT V6PORT" is
written to ready_file when they answer (V6PORT 0 where the system has no
IPv6 loopback). SIGTERM stops it.

Routes on both listeners:
  /files/NAME?size=N   N bytes of "x" (default 5)
  /origin/NAME         the listener's name: "first", "other" or "v6"
  /auth/NAME           "secret body", only with Basic user:password, else 401
  /disposition?value=V "d" with the header Content-Disposition: V
  /redirect?to=URL     302 to URL
  /echo-auth           "auth:yes" when an Authorization header came, else "auth:no"
  /cut                 announces 100000 bytes, sends half and closes
  /big?size=N          N bytes (default 8 MiB) in blocks of 64 KiB
  /held/NAME?size=N&gate=PATH
                       N bytes of "h" (default 64 KiB): the first half at once,
                       the rest once a file exists at PATH (at most a minute
                       later), so a test can act while the transfer runs
  /silent?seen=PATH&gate=PATH
                       makes a file at seen once the request has come, then
                       sends nothing until a file exists at gate (or a hung
                       test's ceiling has passed), and closes: a server gone
                       silent
  anything else        404
"""
import base64
import http.server
import os
import socket
import sys
import time
import threading
import urllib.parse

import loopback

CONFIG = loopback.load_config()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), format % args))

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = urllib.parse.unquote(url.path)
        if path.startswith("/files/"):
            self.reply(200, b"x" * int(query.get("size", ["5"])[0]))
        elif path.startswith("/origin/"):
            self.reply(200, self.server.origin.encode("ascii"))
        elif path.startswith("/auth/"):
            expected = "Basic " + base64.b64encode(
                (CONFIG["user"] + ":" + CONFIG["password"]).encode("utf-8")).decode("ascii")
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"secret body")
            else:
                self.reply(401, b"sign in", [("WWW-Authenticate", 'Basic realm="tests"')])
        elif path == "/disposition":
            self.reply(200, b"d", [("Content-Disposition", query["value"][0])])
        elif path == "/redirect":
            self.reply(302, b"", [("Location", query["to"][0])])
        elif path == "/echo-auth":
            self.reply(200, b"auth:yes" if self.headers.get("Authorization") else b"auth:no")
        elif path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 50000)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/big":
            size = int(query.get("size", [str(8 * 1024 * 1024)])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"b" * 65536
            try:
                for start in range(0, size, len(block)):
                    self.wfile.write(block[: size - start])
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif path.startswith("/held/"):
            size = int(query.get("size", ["65536"])[0])
            gate = query["gate"][0]
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                self.wfile.write(b"h" * (size // 2))
                self.wfile.flush()
                deadline = time.monotonic() + loopback.HUNG_AFTER
                while not os.path.exists(gate) and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.wfile.write(b"h" * (size - size // 2))
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif path == "/silent":
            open(query["seen"][0], "w").close()
            deadline = time.monotonic() + loopback.HUNG_AFTER
            while not os.path.exists(query["gate"][0]) and time.monotonic() < deadline:
                time.sleep(0.01)
            self.close_connection = True
        else:
            self.reply(404, b"not found")


class V6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def main():
    loopback.log_to(CONFIG["log_file"])
    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler) for _ in range(2)]
    servers[0].origin, servers[1].origin = "first", "other"
    try:
        v6 = V6Server(("::1", 0), Handler)
        v6.origin = "v6"
        servers.append(v6)
    except OSError:
        pass
    for server in servers:
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    loopback.stop_when_told(CONFIG["owner_pid"])
    ports = [server.server_address[1] for server in servers] + [0]
    loopback.announce(CONFIG["ready_file"], "%d %d %d" % tuple(ports[:3]))
    loopback.wait_forever()


if __name__ == "__main__":
    main()
