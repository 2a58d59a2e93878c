#!/usr/bin/env python3
"""A scripted HTTPS service on 127.0.0.1 for the suite's tests.

Usage: fake_https_service.py CONFIG.json; CONFIG names "folder", "ready_file",
"log_file" and "owner_pid" (see loopback.py). The folder holds cert.pem and
key.pem. The service listens on a free port of 127.0.0.1 and writes it to
ready_file. Every POST is recorded as
FOLDER/requests/NNNNNN.json ({"path", "headers": [[name, value]...],
"bodyBase64"}); the answer is the entry for the request's path in
FOLDER/replies.json ({path: {"status", "headers": [[name, value]...],
"bodyBase64", "delaySeconds", "chunked"}}), read afresh for every request;
unknown paths get 404. "delaySeconds" holds the answer back that long;
"chunked" sends it without a length, in chunks.
"""
import base64
import http.server
import json
import os
import ssl
import sys
import time

import loopback

CONFIG = loopback.load_config()
folder = CONFIG["folder"]
loopback.log_to(CONFIG["log_file"])
requests_dir = os.path.join(folder, "requests")
os.makedirs(requests_dir, exist_ok=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        count = len(os.listdir(requests_dir))
        record = {"path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                  "bodyBase64": base64.b64encode(body).decode("ascii")}
        temp = os.path.join(requests_dir, ".%06d.tmp" % count)
        with open(temp, "w") as f:
            json.dump(record, f)
        os.rename(temp, os.path.join(requests_dir, "%06d.json" % count))
        try:
            with open(os.path.join(folder, "replies.json")) as f:
                replies = json.load(f)
        except FileNotFoundError:
            replies = {}
        reply = replies.get(self.path)
        if reply is None:
            reply = {"status": 404, "headers": [["Content-Type", "application/json"]],
                     "bodyBase64": base64.b64encode(b'{"error":"no reply scripted"}').decode("ascii")}
        data = base64.b64decode(reply.get("bodyBase64", ""))
        # A stalled service: nothing at all is sent for this long.
        time.sleep(reply.get("delaySeconds", 0))
        self.send_response(reply.get("status", 200))
        for name, value in reply.get("headers", []):
            self.send_header(name, value)
        if reply.get("chunked"):
            # No length announced: the client learns the size only as it reads.
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = 1 << 16
            for start in range(0, len(data), step):
                piece = data[start:start + step]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, fmt, *args):
        sys.stderr.write(fmt % args + "\n")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
loopback.stop_when_told(CONFIG["owner_pid"])
loopback.announce(CONFIG["ready_file"], str(server.server_address[1]))
server.serve_forever()
