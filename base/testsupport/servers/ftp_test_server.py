#!/usr/bin/python3
"""Loopback FTP server for transfer tests (pyftpdlib, Debian python3-pyftpdlib).

Usage: ftp_test_server.py CONFIG.json; CONFIG names "ready_file", "log_file",
"owner_pid", "root", "user" and "password". The credentials come from the
file, never from the command line, so a test can look for the password in
every process's command line. One user with full rights in "root"; passive
ports on 127.0.0.1. The port is written to ready_file once the server
listens. SIGTERM stops it.

A folder that holds a file "hostile-listing.json" is listed as a hostile
server would list it: its "names" (a list of texts) are the names-only
listing (NLST) and its "lines" the lines of the long listing (LIST), whatever
the folder really holds.

A folder that holds a file "refuse-rename-over" (which it never lists)
refuses to rename anything onto a name that exists, as some servers do.

A folder that holds a file "refuse-rename-from" (which it never lists)
refuses to rename a file whose name starts with one of that file's lines,
as a server refuses what its rules forbid.

A folder that holds a file "held-transfers" (which it never lists) holds
each transfer of its files once the number of bytes that file holds have
passed, until the folder also holds a file "release-transfers": a test acts
while a transfer is under way, and the transfer cannot end before it has.

A folder that holds a file "flickering-names" (which it never lists) shows
in each long listing (LIST) one more file than it holds, a new name each
time, which its names-only listing (NLST) never shows: a name that appeared
or vanished between the two listings of a client, as an editor's temporary
file does. When the file holds "once", only the next long listing shows it.

A folder that holds a file "folders-without-times" (which it never lists)
lists its folders in MLSD without their time, as servers that keep none do.

A folder that holds a file "lists-without-dot-names" (which it never lists)
refuses MLSD, and MLST of itself and its items, and leaves names that begin
with "." out of LIST and NLST, as vsftpd does unless told otherwise. One
that holds a file "refuses-mlsd" refuses MLSD and MLST alone.

A folder that holds a file "refuses-mdtm" (which it never lists) answers
MDTM of its files as a server without that command does. One that holds a
file "mdtm-fractions" answers it with the fraction of a second some servers
add ("213 19600615123456.789"). One that holds a file "lists-an-hour-ahead"
shows its items' times in LIST an hour later than they are (MLSD and MDTM
tell them as they are, in UTC), as a server east of Greenwich lists them in
its own zone: a file of the last hour of 1969 as one of 1970.

A folder that holds nothing but markers of what kind of server it is
("lists-without-dot-names", "refuses-mlsd", "refuses-mdtm",
"mdtm-fractions", "lists-an-hour-ahead") is removed with them, as an empty
one.
"""
import errno
import io
import json
import logging
import os
import re
import sys
import threading
import time

import loopback
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.ioloop import AsyncChat
from pyftpdlib.servers import ThreadedFTPServer

CONFIG = loopback.load_config()
HOSTILE_LISTING = "hostile-listing.json"
REFUSE_RENAME_OVER = "refuse-rename-over"
REFUSE_RENAME_FROM = "refuse-rename-from"
HELD_TRANSFERS = "held-transfers"
RELEASE_TRANSFERS = "release-transfers"
FOLDERS_WITHOUT_TIMES = "folders-without-times"
LISTS_WITHOUT_DOT_NAMES = "lists-without-dot-names"
FLICKERING_NAMES = "flickering-names"
REFUSES_MLSD = "refuses-mlsd"
REFUSES_MDTM = "refuses-mdtm"
MDTM_FRACTIONS = "mdtm-fractions"
LISTS_AN_HOUR_AHEAD = "lists-an-hour-ahead"
SERVER_KINDS = (LISTS_WITHOUT_DOT_NAMES, REFUSES_MLSD, REFUSES_MDTM, MDTM_FRACTIONS, LISTS_AN_HOUR_AHEAD)
HIDDEN = (REFUSE_RENAME_OVER, REFUSE_RENAME_FROM, HELD_TRANSFERS, RELEASE_TRANSFERS, FOLDERS_WITHOUT_TIMES,
          FLICKERING_NAMES) + SERVER_KINDS
FLICKERS = [0]
FLICKERS_LOCK = threading.Lock()


def lists_without_dot_names(folder):
    return os.path.isfile(os.path.join(folder, LISTS_WITHOUT_DOT_NAMES))


def refuses_mlsd(folder):
    return lists_without_dot_names(folder) or os.path.isfile(os.path.join(folder, REFUSES_MLSD))


class HeldFile:
    """A file whose reads and writes wait, once `passing` bytes have gone
    through, until the release marker stands in its folder. It has no
    descriptor, so the server sends it through reads, never sendfile; what
    it writes is flushed at once, so the bytes that passed show on disk."""

    def __init__(self, file, passing, release):
        self._file = file
        self._passing = passing
        self._release = release
        self._passed = 0

    def _wait_for_release(self):
        while self._passed >= self._passing and not os.path.isfile(self._release):
            time.sleep(0.01)

    def read(self, size=-1):
        self._wait_for_release()
        data = self._file.read(size)
        self._passed += len(data)
        return data

    def write(self, data):
        self._wait_for_release()
        written = self._file.write(data)
        self._file.flush()
        self._passed += len(data)
        return written

    def fileno(self):
        raise io.UnsupportedOperation("held file")

    def __getattr__(self, name):
        return getattr(self._file, name)


def hostile_listing(folder):
    path = os.path.join(folder, HOSTILE_LISTING)
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class ListingFS(AbstractedFS):
    def listdir(self, path):
        forged = hostile_listing(path)
        if forged is not None:
            return list(forged["names"])
        names = [name for name in super().listdir(path) if name not in HIDDEN]
        if lists_without_dot_names(path):
            names = [name for name in names if not name.startswith(".")]
        return names

    def open(self, filename, mode):
        file = super().open(filename, mode)
        folder = os.path.dirname(filename)
        held = os.path.join(folder, HELD_TRANSFERS)
        if os.path.isfile(held):
            with open(held, encoding="utf-8") as f:
                passing = max(1, int(f.read().strip() or "65536"))
            return HeldFile(file, passing, os.path.join(folder, RELEASE_TRANSFERS))
        return file

    def rename(self, src, dst):
        if os.path.lexists(dst) and os.path.isfile(os.path.join(os.path.dirname(dst), REFUSE_RENAME_OVER)):
            raise OSError(errno.EEXIST, "Rename onto an existing name is not allowed here")
        refused = os.path.join(os.path.dirname(src), REFUSE_RENAME_FROM)
        if os.path.isfile(refused):
            with open(refused, encoding="utf-8") as f:
                starts = [line for line in f.read().split("\n") if line]
            if any(os.path.basename(src).startswith(start) for start in starts):
                raise OSError(errno.EACCES, "Renaming this file is not allowed here")
        super().rename(src, dst)

    def rmdir(self, path):
        names = os.listdir(path)
        if names and all(name in SERVER_KINDS for name in names):
            for name in names:
                os.unlink(os.path.join(path, name))
        super().rmdir(path)

    def lstat(self, path):
        # LIST reads each item's time here (format_list).
        st = super().lstat(path)
        if not getattr(self, "hour_ahead", False):
            return st
        fields = list(st)
        fields[8] += 3600
        return os.stat_result(fields + [st.st_atime, st.st_mtime + 3600, st.st_ctime])

    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        untimed = os.path.isfile(os.path.join(basedir, FOLDERS_WITHOUT_TIMES))
        for line in super().format_mlsx(basedir, listing, perms, facts, ignore_err):
            if untimed:
                text = line.decode("utf8", self.cmd_channel.unicode_errors) if isinstance(line, bytes) else line
                if "type=dir;" in text.lower():
                    text = re.sub(r"(?i)modify=[0-9.]*;", "", text)
                line = text.encode("utf8", self.cmd_channel.unicode_errors) if isinstance(line, bytes) else text
            yield line

    def format_list(self, basedir, listing, ignore_err=True):
        forged = hostile_listing(basedir)
        if forged is None:
            self.hour_ahead = os.path.isfile(os.path.join(basedir, LISTS_AN_HOUR_AHEAD))
            try:
                yield from super().format_list(basedir, listing, ignore_err)
            finally:
                self.hour_ahead = False
            flicker = os.path.join(basedir, FLICKERING_NAMES)
            if os.path.isfile(flicker):
                with open(flicker, encoding="utf-8") as f:
                    once = f.read().strip() == "once"
                if once:
                    os.unlink(flicker)
                with FLICKERS_LOCK:
                    FLICKERS[0] += 1
                    name = ".~edit%d.tmp" % FLICKERS[0]
                line = "-rw-r--r--   1 tarvon   tarvon          7 Jan 01 00:00 " + name
                yield (line + "\r\n").encode("utf8", self.cmd_channel.unicode_errors)
            return
        for line in forged["lines"]:
            yield (line + "\r\n").encode("utf8", self.cmd_channel.unicode_errors)


class BytesFTPHandler(FTPHandler):
    # pyftpdlib encodes its replies strictly, so the reply to entering a
    # folder whose name is not UTF-8 (which quotes the folder) failed and
    # the server refused the command; a reply keeps such a name's bytes as
    # its listings do.
    def push(self, s):
        super(AsyncChat, self).push(s.encode("utf8", self.unicode_errors))

    def ftp_MLSD(self, path):
        if refuses_mlsd(path):
            self.respond("500 Command \"MLSD\" not understood.")
            return
        return super().ftp_MLSD(path)

    def ftp_MDTM(self, path):
        folder = os.path.dirname(path)
        if os.path.isfile(os.path.join(folder, REFUSES_MDTM)):
            self.respond("500 Command \"MDTM\" not understood.")
            return
        if not os.path.isfile(os.path.join(folder, MDTM_FRACTIONS)):
            return super().ftp_MDTM(path)
        # The base class's answer, a fraction of a second after its time.
        respond = self.respond
        self.respond = lambda text: respond(text + ".789" if text.startswith("213 ") else text)
        try:
            return super().ftp_MDTM(path)
        finally:
            del self.respond

    def ftp_MLST(self, path):
        if refuses_mlsd(path) or refuses_mlsd(os.path.dirname(path)):
            self.respond("500 Command \"MLST\" not understood.")
            return
        return super().ftp_MLST(path)


def main():
    loopback.log_to(CONFIG["log_file"])
    logging.basicConfig(stream=sys.stderr, level=logging.INFO)
    authorizer = DummyAuthorizer()
    authorizer.add_user(CONFIG["user"], CONFIG["password"], CONFIG["root"], perm="elradfmwMT")
    handler = BytesFTPHandler
    handler.authorizer = authorizer
    handler.abstracted_fs = ListingFS
    handler.masquerade_address = "127.0.0.1"
    handler.permit_foreign_addresses = False
    # Names are bytes on the wire; keep them as UTF-8 text both ways, and a
    # name that is not UTF-8 as its own bytes, as servers on Linux keep it.
    handler.encoding = "utf-8"
    handler.unicode_errors = "surrogateescape"
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 256
    loopback.stop_when_told(CONFIG["owner_pid"])
    threading.Thread(target=server.serve_forever, kwargs={"handle_exit": False}, daemon=True).start()
    loopback.announce(CONFIG["ready_file"], "%d" % server.address[1])
    loopback.wait_forever()


if __name__ == "__main__":
    main()
