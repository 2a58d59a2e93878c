#!/usr/bin/env python3
"""A stateful stand-in for Google's OAuth, user-info and Drive v3 endpoints.

Usage: fake_google_service.py CONFIG.json; CONFIG names "folder",
"ready_file", "log_file" and "owner_pid" (see loopback.py). The folder holds
cert.pem and key.pem. The service listens on two free ports of 127.0.0.1 over
HTTPS and one over plain HTTP, and writes {"port": P, "otherPort": Q,
"controlPort": C} to ready_file.
P serves everything; Q stands for "another host": it only records what it is
sent and answers every request with a short body, so a test can see which
headers followed a redirect there.

Tests steer the service through POST /_control/<command> with a JSON body on
port C (see Control below), which serves nothing else: a test's own calls
need no curl run and no TLS handshake each. All state lives in memory.
"""
import base64
import hashlib
import http.server
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse

import loopback

CONFIG = loopback.load_config()
folder = CONFIG["folder"]
loopback.log_to(CONFIG["log_file"])

FOLDER_TYPE = "application/vnd.google-apps.folder"
EXPORTS = {
    "application/vnd.google-apps.document":
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.google-apps.spreadsheet":
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.google-apps.presentation":
        "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.google-apps.drawing": "image/png",
}

lock = threading.Lock()
state = {}
other_port = 0
control_port = 0


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())


def reset(options):
    state.clear()
    state.update({
        "clientId": options.get("clientId", "test-client"),
        "clientSecret": options.get("clientSecret", "test-secret"),
        # refresh token -> e-mail address of its account
        "refreshTokens": dict(options.get("refreshTokens", {})),
        "tokenLifetime": int(options.get("tokenLifetime", 3600)),
        # e-mail address the next sign-in grants
        "signInEmail": options.get("signInEmail", "person@example.com"),
        # an "error" value the authorize endpoint puts into its redirect instead of a code
        "authorizeError": options.get("authorizeError", ""),
        "accessTokens": {},   # token -> {"email", "expires"}
        "codes": {},          # code -> {"clientId", "redirectUri", "challenge", "method", "email"}
        "authorizeRequests": [],
        "requests": [],
        "files": {"root": {"id": "root", "name": "My Drive", "mimeType": FOLDER_TYPE, "parents": [],
                           "modifiedTime": now_text(), "content": b""}},
        "counter": 0,
        "dieMidDownload": set(options.get("dieMidDownload", [])),
        "redirectMedia": set(options.get("redirectMedia", [])),
        # ids whose content is sent at slowMediaRate bytes a second, without
        # holding the service's lock, so a test can change them meanwhile
        "slowMedia": set(options.get("slowMedia", [])),
        "slowMediaRate": int(options.get("slowMediaRate", 65536)),
        # ids whose content is sent up to its first 16 KiB and then held,
        # without holding the service's lock, until the id leaves the set
        "heldMedia": set(options.get("heldMedia", [])),
        # folder id -> a file ({"name", "content"}) another writer puts into
        # that folder just before the next update of the folder arrives
        "putBeforeUpdate": {},
    })


reset({})


def new_id(prefix):
    state["counter"] += 1
    return "%s%04d" % (prefix, state["counter"])


def add_file(name, mime, parent, content, file_id=None):
    file_id = file_id or new_id("f" if mime != FOLDER_TYPE else "d")
    head = new_id("r")
    state["files"][file_id] = {"id": file_id, "name": name, "mimeType": mime, "parents": [parent],
                               "modifiedTime": now_text(), "content": content, "version": 1,
                               "headRevisionId": head, "revisions": [head], "keptForever": []}
    return file_id


def revise(item, content=None):
    """A change as Drive records it: a new version, and for new content a new head revision."""
    item["version"] = item.get("version", 1) + 1
    item["modifiedTime"] = now_text()
    if content is not None:
        item["content"] = content
        item["headRevisionId"] = new_id("r")
        item.setdefault("revisions", []).append(item["headRevisionId"])


def public_view(item, fields=None):
    view = {"kind": "drive#file", "id": item["id"], "name": item["name"], "mimeType": item["mimeType"],
            "parents": list(item["parents"]), "modifiedTime": item["modifiedTime"]}
    view["version"] = str(item.get("version", 1))
    view["trashed"] = in_trash(item)
    view["explicitlyTrashed"] = bool(item.get("trashed"))
    if item["mimeType"] != FOLDER_TYPE and not item["mimeType"].startswith("application/vnd.google-apps."):
        view["size"] = str(len(item["content"]))
        view["md5Checksum"] = hashlib.md5(item["content"]).hexdigest()
        view["headRevisionId"] = item.get("headRevisionId", "r0")
    if fields:
        view = {k: v for k, v in view.items() if k in fields}
    return view


def children(parent_id):
    items = [f for f in state["files"].values() if parent_id in f["parents"]]
    items.sort(key=lambda f: (f["mimeType"] != FOLDER_TYPE, f["name"]))
    return items


def in_trash(item):
    """Trashed itself, or inside a trashed folder, as Drive counts it."""
    while item is not None:
        if item.get("trashed"):
            return True
        item = state["files"].get(item["parents"][0]) if item["parents"] else None
    return False


def delete_tree(file_id):
    for child in children(file_id):
        delete_tree(child["id"])
    state["files"].pop(file_id, None)


QUERY = re.compile(r"""^\s*(['"])((?:\\.|(?!\1).)*)\1\s+in\s+parents(\s+and\s+trashed\s*=\s*false)?\s*$""")


def parse_parent_query(q):
    """The folder a listing names, and whether it leaves out what is in the trash."""
    match = QUERY.match(q)
    if not match:
        return None, False
    return re.sub(r"\\(.)", r"\1", match.group(2)), bool(match.group(3))


def fields_of_files(fields):
    match = re.search(r"files\(([^)]*)\)", fields or "")
    return set(x.strip() for x in match.group(1).split(",")) if match else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write(fmt % args + "\n")

    # -- plumbing -----------------------------------------------------------
    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body):
        entry = {"method": self.command, "path": self.path, "port": self.server.server_address[1],
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "bodyBase64": base64.b64encode(body).decode("ascii")}
        with lock:
            state["requests"].append(entry)

    def send(self, status, body=b"", content_type="application/json; charset=UTF-8", headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode("utf-8")
        self.send_response(status)
        if body or status not in (204, 304):
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def drive_error(self, status, message):
        self.send(status, {"error": {"code": status, "message": message,
                                     "errors": [{"message": message, "domain": "global"}]}})

    def handle_any(self):
        body = self.read_body()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if self.server.server_address[1] == other_port:
            self.record(body)
            return self.send(200, b"elsewhere", "text/plain")
        if self.server.server_address[1] == control_port:
            if url.path.startswith("/_control/"):
                return self.control(url.path[len("/_control/"):], body)
            return self.send(404, {"error": "the control port serves /_control/ only"})
        self.record(body)
        slow = self.slow_media(url.path, query)
        if slow is not None:
            return self.send_slowly(slow)
        with lock:
            if url.path == "/o/oauth2/v2/auth" and self.command == "GET":
                return self.authorize(query)
            if url.path == "/token" and self.command == "POST":
                return self.token(dict(urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True)))
            email = self.bearer_email()
            if url.path == "/v1/userinfo":
                if email is None:
                    return self.send(401, {"error": "invalid_token"})
                return self.send(200, {"sub": hashlib.sha1(email.encode()).hexdigest(), "email": email,
                                       "email_verified": True})
            if url.path.startswith("/drive/v3/files") or url.path.startswith("/upload/drive/v3/files"):
                if email is None:
                    return self.drive_error(401, "Request had invalid authentication credentials.")
                return self.drive(url.path, query, body)
        self.send(404, {"error": "not found"})

    do_GET = do_POST = do_PATCH = do_DELETE = do_PUT = handle_any

    def bearer_email(self):
        value = self.headers.get("Authorization", "")
        if not value.startswith("Bearer "):
            return None
        entry = state["accessTokens"].get(value[len("Bearer "):].strip())
        if entry is None or entry["expires"] < time.time():
            return None
        return entry["email"]

    # -- OAuth --------------------------------------------------------------
    def authorize(self, query):
        state["authorizeRequests"].append(query)
        redirect = query.get("redirect_uri", "")
        if not redirect.startswith("http://127.0.0.1:"):
            return self.send(400, b"redirect_uri must be a loopback address", "text/plain")
        if state["authorizeError"]:
            params = {"error": state["authorizeError"], "state": query.get("state", "")}
        elif query.get("client_id") != state["clientId"]:
            params = {"error": "invalid_client", "state": query.get("state", "")}
        else:
            code = new_id("code-")
            state["codes"][code] = {"clientId": query.get("client_id"), "redirectUri": redirect,
                                    "challenge": query.get("code_challenge", ""),
                                    "method": query.get("code_challenge_method", "plain"),
                                    "email": state["signInEmail"]}
            params = {"code": code, "state": query.get("state", "")}
        self.send(302, b"", headers=[("Location", redirect + "?" + urllib.parse.urlencode(params))])

    def issue_access_token(self, email):
        token = "ya29.fake-" + new_id("at")
        state["accessTokens"][token] = {"email": email, "expires": time.time() + state["tokenLifetime"]}
        return token

    def token(self, form):
        if form.get("client_id") != state["clientId"] or form.get("client_secret") != state["clientSecret"]:
            return self.send(401, {"error": "invalid_client", "error_description": "The OAuth client was not found."})
        grant = form.get("grant_type")
        if grant == "refresh_token":
            email = state["refreshTokens"].get(form.get("refresh_token", ""))
            if email is None:
                return self.send(400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."})
            return self.send(200, {"access_token": self.issue_access_token(email),
                                   "expires_in": state["tokenLifetime"], "token_type": "Bearer",
                                   "scope": "https://www.googleapis.com/auth/drive openid email profile"})
        if grant == "authorization_code":
            entry = state["codes"].pop(form.get("code", ""), None)
            if entry is None or entry["redirectUri"] != form.get("redirect_uri"):
                return self.send(400, {"error": "invalid_grant", "error_description": "Malformed auth code."})
            if entry["challenge"]:
                verifier = form.get("code_verifier", "")
                if entry["method"] == "S256":
                    digest = hashlib.sha256(verifier.encode("ascii", "replace")).digest()
                    computed = base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")
                else:
                    computed = verifier
                if not verifier or computed != entry["challenge"]:
                    return self.send(400, {"error": "invalid_grant", "error_description": "Invalid code verifier."})
            refresh = "1//fake-" + new_id("rt")
            state["refreshTokens"][refresh] = entry["email"]
            return self.send(200, {"access_token": self.issue_access_token(entry["email"]),
                                   "refresh_token": refresh, "expires_in": state["tokenLifetime"],
                                   "token_type": "Bearer"})
        self.send(400, {"error": "unsupported_grant_type"})

    # -- Drive v3 -----------------------------------------------------------
    def drive(self, path, query, body):
        files = state["files"]
        parts = [p for p in path.split("/") if p]
        upload = parts[0] == "upload"
        if upload:
            parts = parts[1:]
        # parts: drive, v3, files[, id[, export]]
        if len(parts) == 3:
            if self.command == "GET" and not upload:
                parent, untrashed = parse_parent_query(query.get("q", ""))
                if parent is None:
                    return self.drive_error(400, "Invalid Value")
                if parent not in files:
                    return self.drive_error(404, "File not found: %s." % parent)
                items = [f for f in children(parent) if not (untrashed and in_trash(f))]
                size = max(1, min(1000, int(query.get("pageSize", "100"))))
                start = int(query.get("pageToken", "0") or "0")
                wanted = fields_of_files(query.get("fields"))
                answer = {"files": [public_view(f, wanted) for f in items[start:start + size]]}
                if start + size < len(items):
                    answer["nextPageToken"] = str(start + size)
                return self.send(200, answer)
            if self.command == "POST" and upload:
                return self.upload(query, body)
            if self.command == "POST":
                meta = json.loads(body.decode("utf-8") or "{}")
                parents = meta.get("parents") or ["root"]
                if parents[0] not in files:
                    return self.drive_error(404, "File not found: %s." % parents[0])
                new = add_file(meta.get("name", "Untitled"), meta.get("mimeType", "application/octet-stream"),
                               parents[0], b"")
                return self.send(200, public_view(files[new], {"id", "name", "mimeType", "parents"}))
            return self.drive_error(405, "Method not allowed")
        file_id = parts[3] if len(parts) > 3 else ""
        item = files.get(file_id)
        if item is None:
            return self.drive_error(404, "File not found: %s." % file_id)
        if len(parts) == 5 and parts[4] == "export" and self.command == "GET":
            wanted = query.get("mimeType", "")
            if EXPORTS.get(item["mimeType"]) != wanted:
                return self.drive_error(400, "Export only supports Docs Editors files.")
            data = ("EXPORT %s OF %s\n" % (wanted, item["name"])).encode("utf-8")
            return self.send(200, data, wanted)
        if len(parts) in (5, 6) and parts[4] == "revisions":
            return self.revisions(item, parts[5] if len(parts) == 6 else None, body)
        if len(parts) != 4:
            return self.drive_error(404, "Not found")
        if self.command == "GET" and query.get("alt") == "media":
            return self.media(item)
        if self.command == "GET":
            fields = query.get("fields")
            return self.send(200, public_view(item, set(fields.split(",")) if fields else None))
        if self.command == "PATCH" and upload:
            if query.get("uploadType") != "media":
                return self.drive_error(400, "Unsupported upload type")
            if item["mimeType"].startswith("application/vnd.google-apps."):
                return self.drive_error(400, "Docs Editors files cannot be replaced by media.")
            revise(item, body)
            fields = query.get("fields")
            return self.send(200, public_view(item, set(fields.split(",")) if fields else
                                              {"kind", "id", "name", "mimeType"}))
        if self.command == "PATCH":
            late = state["putBeforeUpdate"].pop(file_id, None)
            if late is not None:
                add_file(late["name"], "application/octet-stream", file_id,
                         base64.b64decode(late.get("contentBase64", "")))
            meta = json.loads(body.decode("utf-8") or "{}")
            if "trashed" in meta:
                item["trashed"] = bool(meta["trashed"])
            if "name" in meta:
                item["name"] = meta["name"]
            for parent in filter(None, query.get("removeParents", "").split(",")):
                if parent in item["parents"]:
                    item["parents"].remove(parent)
            for parent in filter(None, query.get("addParents", "").split(",")):
                item["parents"].append(parent)
            revise(item)
            fields = query.get("fields")
            return self.send(200, public_view(item, set(fields.split(",")) if fields else
                                              {"id", "name", "mimeType", "parents"}))
        if self.command == "DELETE":
            if file_id == "root":
                return self.drive_error(403, "The root folder cannot be deleted.")
            delete_tree(file_id)
            return self.send(204)
        self.drive_error(405, "Method not allowed")

    def revisions(self, item, revision_id, body):
        """The file's revisions, oldest first, and keepForever set on one of them."""
        revisions = item.setdefault("revisions", [])
        kept = item.setdefault("keptForever", [])
        if revision_id is None and self.command == "GET":
            return self.send(200, {"revisions": [{"id": r, "keepForever": r in kept} for r in revisions]})
        if revision_id is None or revision_id not in revisions:
            return self.drive_error(404, "Revision not found: %s." % revision_id)
        if self.command != "PATCH":
            return self.drive_error(405, "Method not allowed")
        meta = json.loads(body.decode("utf-8") or "{}")
        if meta.get("keepForever") and revision_id not in kept:
            kept.append(revision_id)
        if meta.get("keepForever") is False and revision_id in kept:
            kept.remove(revision_id)
        return self.send(200, {"id": revision_id, "keepForever": revision_id in kept})

    def slow_media(self, path, query):
        """The id, content and rate of a file listed in slowMedia or heldMedia
        that this request fetches (rate None when held), else None."""
        parts = [p for p in path.split("/") if p]
        if self.command != "GET" or query.get("alt") != "media" or len(parts) != 4 or parts[:3] != ["drive", "v3", "files"]:
            return None
        with lock:
            item = state["files"].get(parts[3])
            if self.bearer_email() is None or item is None:
                return None
            if item["id"] in state["heldMedia"]:
                return item["id"], bytes(item["content"]), None
            if item["id"] not in state["slowMedia"]:
                return None
            return item["id"], bytes(item["content"]), state["slowMediaRate"]

    def send_slowly(self, slow):
        file_id, data, rate = slow
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        step = 16384
        for start in range(0, len(data), step):
            self.wfile.write(data[start:start + step])
            self.wfile.flush()
            if rate is not None:
                time.sleep(step / rate)
                continue
            while True:
                with lock:
                    if file_id not in state["heldMedia"]:
                        break
                time.sleep(0.01)

    def media(self, item):
        if item["mimeType"].startswith("application/vnd.google-apps."):
            return self.drive_error(403, "Only files with binary content can be downloaded. Use Export with Docs Editors files.")
        if item["id"] in state["redirectMedia"]:
            target = "https://127.0.0.1:%d/landing/%s" % (other_port, item["id"])
            return self.send(302, b"", headers=[("Location", target)])
        data = item["content"]
        if item["id"] in state["dieMidDownload"]:
            # Promise the whole file, send half, then drop the connection.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.send(200, data, "application/octet-stream")

    def upload(self, query, body):
        if query.get("uploadType") != "multipart":
            return self.drive_error(400, "Unsupported upload type")
        match = re.search(r"boundary=([^;\s]+)", self.headers.get("Content-Type", ""))
        if not match:
            return self.drive_error(400, "Missing boundary")
        boundary = match.group(1).strip('"').encode("ascii")
        pieces = body.split(b"--" + boundary)
        if len(pieces) < 4 or not pieces[-1].startswith(b"--"):
            return self.drive_error(400, "Malformed multipart body")
        parts = []
        for piece in pieces[1:-1]:
            if not piece.startswith(b"\r\n") or not piece.endswith(b"\r\n"):
                return self.drive_error(400, "Malformed multipart part")
            head, sep, content = piece[2:-2].partition(b"\r\n\r\n")
            if not sep:
                return self.drive_error(400, "Malformed multipart part")
            parts.append(content)
        meta = json.loads(parts[0].decode("utf-8"))
        parents = meta.get("parents") or ["root"]
        if parents[0] not in state["files"]:
            return self.drive_error(404, "File not found: %s." % parents[0])
        new = add_file(meta.get("name", "Untitled"), meta.get("mimeType", "application/octet-stream"),
                       parents[0], parts[1])
        self.send(200, public_view(state["files"][new], {"kind", "id", "name", "mimeType"}))

    # -- control ------------------------------------------------------------
    def control(self, command, body):
        options = json.loads(body.decode("utf-8") or "{}")
        with lock:
            if command == "reset":
                reset(options)
                return self.send(200, {})
            if command == "add-file":
                content = base64.b64decode(options.get("contentBase64", ""))
                if "count" in options:
                    # Many files at once: name % index for index 1..count.
                    for index in range(1, int(options["count"]) + 1):
                        add_file(options["name"] % index, options.get("mimeType", "application/octet-stream"),
                                 options.get("parent", "root"), content)
                    return self.send(200, {"id": ""})
                new = add_file(options["name"], options.get("mimeType", "application/octet-stream"),
                               options.get("parent", "root"), content, options.get("id"))
                return self.send(200, {"id": new})
            if command == "set":
                for key in ("signInEmail", "authorizeError", "tokenLifetime", "clientId", "clientSecret"):
                    if key in options:
                        state[key] = options[key]
                if "slowMediaRate" in options:
                    state["slowMediaRate"] = int(options["slowMediaRate"])
                for key in ("dieMidDownload", "redirectMedia", "slowMedia", "heldMedia"):
                    if key in options:
                        state[key] = set(options[key])
                state["putBeforeUpdate"].update(options.get("putBeforeUpdate", {}))
                state["refreshTokens"].update(options.get("refreshTokens", {}))
                return self.send(200, {})
            if command == "revise":
                # Another writer saves a new revision of the file (same id).
                item = state["files"][options["id"]]
                revise(item, base64.b64decode(options.get("contentBase64", "")))
                return self.send(200, public_view(item))
            if command == "expire-access-tokens":
                for entry in state["accessTokens"].values():
                    entry["expires"] = 0
                return self.send(200, {})
            if command == "files":
                return self.send(200, {"files": [dict(public_view(f), contentBase64=base64.b64encode(
                    f["content"]).decode("ascii"), keptForever=f.get("keptForever", []))
                    for f in state["files"].values()]})
            if command == "requests":
                return self.send(200, {"requests": state["requests"],
                                       "authorizeRequests": state["authorizeRequests"]})
            if command == "clear-requests":
                state["requests"] = []
                state["authorizeRequests"] = []
                return self.send(200, {})
        self.send(404, {"error": "unknown control command"})


def serve(context):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
main_server = serve(context)
other_server = serve(context)
other_port = other_server.server_address[1]
threading.Thread(target=other_server.serve_forever, daemon=True).start()
control_server = serve(None)
control_port = control_server.server_address[1]
threading.Thread(target=control_server.serve_forever, daemon=True).start()
loopback.stop_when_told(CONFIG["owner_pid"])
loopback.announce(CONFIG["ready_file"], json.dumps({"port": main_server.server_address[1], "otherPort": other_port,
                                                    "controlPort": control_port}))
main_server.serve_forever()
