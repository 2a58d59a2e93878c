#!/usr/bin/env python3
"""A scripted HTTPS service on 127.0.0.1 for the suite's tests.

Usage: fake_https_service.py FOLDER
FOLDER holds cert.pem and key.pem. The service listens on a free port of
127.0.0.1 and writes it to FOLDER/port. Every POST is recorded as
FOLDER/requests/NNNNNN.json ({"path", "headers": [[name, value]...],
"bodyBase64"}); the answer is the entry for the request's path in
FOLDER/replies.json ({path: {"status", "headers": [[name, value]...],
"bodyBase64"}}), read afresh for every request; unknown paths get 404.
"""
import base64
import http.server
import json
import os
import ssl
import sys

folder = sys.argv[1]
sys.stderr = open(os.path.join(folder, "service.log"), "a", buffering=1)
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
        self.send_response(reply.get("status", 200))
        for name, value in reply.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, fmt, *args):
        sys.stderr.write(fmt % args + "\n")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
port_temp = os.path.join(folder, ".port.tmp")
with open(port_temp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_temp, os.path.join(folder, "port"))
server.serve_forever()
