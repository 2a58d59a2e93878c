#!/usr/bin/python3
"""Loopback FTP server for transfer tests (pyftpdlib, Debian python3-pyftpdlib).

Usage: ftp_test_server.py CONFIG.json; CONFIG names "ready_file", "log_file",
"owner_pid", "root", "user" and "password". The credentials come from the
file, never from the command line, so a test can look for the password in
every process's command line. One user with full rights in "root"; passive
ports on 127.0.0.1. The port is written to ready_file once the server
listens. SIGTERM stops it.
"""
import json
import logging
import os
import signal
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

with open(sys.argv[1], encoding="utf-8") as f:
    CONFIG = json.load(f)


def main():
    log = open(CONFIG["log_file"], "a", buffering=1)
    os.dup2(log.fileno(), 2)
    logging.basicConfig(stream=sys.stderr, level=logging.INFO)
    authorizer = DummyAuthorizer()
    authorizer.add_user(CONFIG["user"], CONFIG["password"], CONFIG["root"], perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.masquerade_address = "127.0.0.1"
    handler.permit_foreign_addresses = False
    # Names are bytes on the wire; keep them as UTF-8 text both ways.
    handler.encoding = "utf-8"
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 256

    def stop(*_):
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    threading.Thread(target=server.serve_forever, kwargs={"handle_exit": False}, daemon=True).start()
    ready = CONFIG["ready_file"]
    with open(ready + ".part", "w") as f:
        f.write("%d" % server.address[1])
    os.rename(ready + ".part", ready)
    # A test program that crashes never sends SIGTERM: leave with it.
    while True:
        try:
            os.kill(CONFIG["owner_pid"], 0)
        except ProcessLookupError:
            stop()
        threading.Event().wait(1)


if __name__ == "__main__":
    main()
