#!/usr/bin/python3
"""Loopback S3 store for the tests: s3rver behind a proxy that checks every
request's AWS Signature Version 4 with botocore and forwards it.

s3rver accepts any well-formed signature, so without the proxy a request
signed with the wrong secret would pass. The proxy refuses it with 403.

Usage: s3_test_server.py CONFIG.json
CONFIG names "root" (data folder), "s3rver" (its bin script), "node",
"access_key", "secret_key", "region", "buckets", "ready_file", "log_file"
"owner_pid" (the test program: the servers leave when it is gone) and
"page_size" (when set, listings are answered in pages of that many keys). When both
servers answer, the proxy's port is written to ready_file (via a rename, so
the reader never sees half a number). SIGTERM stops both.

A GET of a key containing "cut-mid-transfer" is answered with its full
Content-Length but only half the body before the connection is closed, so
tests can watch a client meet a server that dies mid-transfer. A GET of a key
containing "held-mid-transfer" is answered with half of its body at once and
the rest once a file "release" exists beside the config (at the latest
after loopback.HUNG_AFTER), which the proxy then removes, so a test can act
while the transfer runs.

s3rver resolves "." and ".." in keys, which a real store keeps: the proxy
hands it every such segment of a key (in the path, the listing prefix and
x-amz-copy-source) as "__dot__" and "__dotdot__", and listings show those as
"." and "..". So keys with dot segments round-trip as on a real store, and a
test can store a hostile key as "__dotdot__" directly.

Like a real store, a request without a signed x-amz-content-sha256 header is
refused (400 "InvalidRequest").

Faults: the file "faults.json" beside the config (written by the test, read
again whenever it changes) holds a list of rules {"method", "contains",
"status", "count"}: the next "count" requests of that method whose decoded
path contains "contains" are answered with "status" (after their signature
was checked) without reaching the store.

Forged listings: the file "listings.json" beside the config (written by the
test) maps a listing prefix to keys that every listing of that prefix shows
besides what the store holds, as a store that matches prefixes in any letter
case shows its case twins.

Conditional writes, which s3rver ignores, are honoured as a real store
honours them: a PUT (an upload or a server-side copy) with "If-None-Match: *"
is refused with 412 while the key holds an object, a copy with
"x-amz-copy-source-if-match" is refused with 412 unless the source's ETag is
the one given, an upload with "If-Match" is refused with 412 while the key
holds an object whose ETag is another and with 404 "NoSuchKey" while it
holds none, and a DELETE with "If-Match" is refused with 412 while the
key holds an object whose ETag is another. Every write through the proxy waits for the one before it, so
the look and the write are one step.

A PUT of a key containing "held-put" is held before it reaches the store
until the same file "release" exists (and is removed by it), so a test can
act while an upload is under way.

Every request is logged as one JSON line {"method", "path" (decoded), "status",
"payload_hash"} in "requests.log" beside the config.
"""
import hashlib
import hmac
import http.client
import http.server
import json
import os
import re
import subprocess
import sys
import threading
import time
import urllib.parse

import loopback
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

HOP_HEADERS = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te", "trailer", "upgrade"}
AUTH_RE = re.compile(
    r"^AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request,\s*"
    r"SignedHeaders=([a-z0-9;-]+),\s*Signature=([0-9a-f]{64})$")


CONFIG = loopback.load_config()
STORE_PORT = 0
HERE = os.path.dirname(os.path.abspath(sys.argv[1]))
FAULTS_FILE = os.path.join(HERE, "faults.json")
REQUESTS_LOG = os.path.join(HERE, "requests.log")
LOCK = threading.Lock()
WRITES = threading.Lock()
FAULTS = {"text": None, "rules": []}
LISTINGS_FILE = os.path.join(HERE, "listings.json")
RELEASE_FILE = os.path.join(HERE, "release")


def wait_for_release():
    """Waits until the test lets a held transfer go on (the file "release",
    taken away again), or until a test that never does is taken for hung."""
    deadline = time.monotonic() + loopback.HUNG_AFTER
    while not os.path.exists(RELEASE_FILE) and time.monotonic() < deadline:
        time.sleep(0.01)
    try:
        os.unlink(RELEASE_FILE)
    except OSError:
        pass


def forged_keys(raw_path):
    """The keys listings.json adds to this listing, or []."""
    try:
        with open(LISTINGS_FILE, encoding="utf-8") as f:
            forged = json.load(f)
    except (OSError, ValueError):
        return []
    query = urllib.parse.parse_qs(urllib.parse.urlparse(raw_path).query)
    return forged.get(query.get("prefix", [""])[0], [])


def take_fault(method, path):
    """The status of an injected fault for this request, or None."""
    with LOCK:
        try:
            with open(FAULTS_FILE, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            text = ""
        if text != FAULTS["text"]:
            FAULTS["text"] = text
            FAULTS["rules"] = json.loads(text) if text.strip() else []
        for rule in FAULTS["rules"]:
            if rule["count"] > 0 and rule["method"] == method and rule["contains"] in path:
                rule["count"] -= 1
                return rule["status"]
    return None


def log_request(method, path, status, payload_hash):
    line = json.dumps({"method": method, "path": path, "status": status, "payload_hash": payload_hash})
    with LOCK:
        with open(REQUESTS_LOG, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def dots_to_store(key):
    """A decoded key with its "." and ".." segments in the names s3rver keeps."""
    return "/".join("__dotdot__" if s == ".." else "__dot__" if s == "." else s for s in key.split("/"))


def path_to_store(raw):
    """The request path (and query) as s3rver must see it."""
    path, _, query = raw.partition("?")
    path = urllib.parse.quote(dots_to_store(urllib.parse.unquote(path)), safe="/")
    if query:
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        query = urllib.parse.urlencode([(k, dots_to_store(v) if k == "prefix" else v) for k, v in pairs],
                                       quote_via=urllib.parse.quote, safe="")
        return path + "?" + query
    return path


def error_xml(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message></Error>'
            % (code, message)).encode("utf-8")


def check_signature(method, raw_path, headers, body):
    """Returns None when the request is signed right, else the reason."""
    auth = headers.get("Authorization", "")
    m = AUTH_RE.match(auth)
    if not m:
        return "missing or malformed Authorization header"
    access_key, date_stamp, region, signed_names, signature = m.groups()
    if access_key != CONFIG["access_key"]:
        return "unknown access key"
    if region != CONFIG["region"]:
        return "wrong region in credential scope"
    amz_date = headers.get("x-amz-date", "")
    if not amz_date.startswith(date_stamp):
        return "x-amz-date does not match the credential scope"
    payload_hash = headers.get("x-amz-content-sha256")
    if payload_hash != "UNSIGNED-PAYLOAD" and payload_hash != hashlib.sha256(body).hexdigest():
        return "x-amz-content-sha256 does not match the body"
    names = signed_names.split(";")
    if "host" not in names or "x-amz-date" not in names or "x-amz-content-sha256" not in names:
        return "host, x-amz-content-sha256 and x-amz-date must be signed"
    signed = {}
    for name in names:
        value = headers.get(name)
        if value is None:
            return "signed header %s is missing" % name
        signed[name] = value
    url = "http://" + signed["host"] + raw_path
    request = AWSRequest(method=method, url=url, headers=signed, data=body)
    request.context["timestamp"] = amz_date
    signer = S3SigV4Auth(Credentials(CONFIG["access_key"], CONFIG["secret_key"]), "s3", CONFIG["region"])
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if not hmac.compare_digest(expected, signature):
        return "signature does not match"
    return None


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # keep the test output quiet
        pass

    def answer(self, status, body, content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        decoded = urllib.parse.unquote(self.path)
        payload_hash = self.headers.get("x-amz-content-sha256")
        if payload_hash is None and self.headers.get("Authorization"):
            log_request(self.command, decoded, 400, None)
            self.answer(400, error_xml("InvalidRequest", "Missing required header for this request: x-amz-content-sha256"))
            return
        reason = check_signature(self.command, self.path, self.headers, body)
        if reason:
            log_request(self.command, decoded, 403, payload_hash)
            self.answer(403, error_xml("SignatureDoesNotMatch", reason))
            return
        fault = take_fault(self.command, decoded)
        if fault:
            log_request(self.command, decoded, fault, payload_hash)
            self.answer(fault, error_xml("InternalError", "injected by the test"))
            return
        if self.command == "PUT" and "held-put" in decoded:
            wait_for_release()
        if self.command in ("PUT", "DELETE", "POST"):
            with WRITES:
                self.forward(body, decoded, payload_hash)
        else:
            self.forward(body, decoded, payload_hash)

    def store_etag(self, forward, path):
        """The ETag of the object at path (the store's path), or None."""
        conn = http.client.HTTPConnection("127.0.0.1", STORE_PORT, timeout=loopback.HUNG_AFTER)
        headers = {k: v for k, v in forward.items()
                   if k.lower() not in ("content-length", "if-match", "if-none-match", "x-amz-copy-source",
                                        "x-amz-copy-source-if-match", "content-md5", "content-type")}
        conn.request("HEAD", path, headers=headers)
        reply = conn.getresponse()
        reply.read()
        conn.close()
        return reply.getheader("ETag") if reply.status == 200 else None

    def refused_status(self, forward, path):
        """The status a real store refuses a conditional write with (412, or
        404 for an upload on condition of an object the key no longer
        holds), or None when the write may go."""
        headers = {k.lower(): v for k, v in forward.items()}
        key = path.partition("?")[0]
        if self.command == "DELETE":
            # A delete on condition of an ETag: refused while the key holds
            # another object; a key that holds none has nothing to refuse.
            expected = headers.get("if-match")
            etag = self.store_etag(forward, key) if expected is not None else None
            return 412 if etag is not None and etag != expected.strip() else None
        if self.command != "PUT":
            return None
        if headers.get("if-none-match", "").strip() == "*" and self.store_etag(forward, key):
            return 412
        expected = headers.get("if-match")
        if expected is not None and "x-amz-copy-source" not in headers:
            # An upload on condition of an ETag: refused while the key holds
            # another object, or none.
            etag = self.store_etag(forward, key)
            if etag is None:
                return 404
            if etag != expected.strip():
                return 412
        expected = headers.get("x-amz-copy-source-if-match")
        if expected is not None and "x-amz-copy-source" in headers:
            source = "/" + headers["x-amz-copy-source"].lstrip("/")
            if self.store_etag(forward, source.partition("?")[0]) != expected.strip():
                return 412
        return None

    def forward(self, body, decoded, payload_hash):
        conn = http.client.HTTPConnection("127.0.0.1", STORE_PORT, timeout=loopback.HUNG_AFTER)
        forward = {k: v for k, v in self.headers.items() if k.lower() not in HOP_HEADERS}
        forward["Content-Length"] = str(len(body))
        # s3rver knows only its own access key; the signature it may not
        # check has been checked here.
        forward["Authorization"] = forward["Authorization"].replace(
            "Credential=" + CONFIG["access_key"] + "/", "Credential=S3RVER/", 1)
        path = path_to_store(self.path)
        for name in forward:
            if name.lower() == "x-amz-copy-source":
                forward[name] = urllib.parse.quote(dots_to_store(urllib.parse.unquote(forward[name])), safe="/")
        # Small pages let a test see the continuation of a listing with a
        # few objects; the signature was checked on the path as sent.
        if CONFIG.get("page_size") and self.command == "GET" and "list-type=2" in path and "max-keys=" not in path:
            path += "&max-keys=%d" % CONFIG["page_size"]
        refused = self.refused_status(forward, path)
        if refused:
            log_request(self.command, decoded, refused, payload_hash)
            self.answer(refused, error_xml("NoSuchKey", "The specified key does not exist.") if refused == 404 else
                        error_xml("PreconditionFailed", "At least one of the pre-conditions you specified did not hold"))
            return
        conn.request(self.command, path, body=body, headers=forward)
        reply = conn.getresponse()
        data = reply.read()
        conn.close()
        if self.command == "GET" and "list-type=2" in path and reply.status == 200:
            data = data.replace(b"__dotdot__", b"..").replace(b"__dot__", b".")
            extra = "".join("<Contents><Key>%s</Key><Size>1</Size><LastModified>2020-01-01T00:00:00.000Z"
                            "</LastModified></Contents>" % key for key in forged_keys(self.path))
            data = data.replace(b"</ListBucketResult>", extra.encode() + b"</ListBucketResult>")
        # Only an object's body: a listing whose prefix holds the words is whole.
        body_of_object = self.command == "GET" and reply.status == 200 and "list-type=2" not in path
        cut = body_of_object and "cut-mid-transfer" in decoded
        held = body_of_object and "held-mid-transfer" in decoded
        log_request(self.command, decoded, reply.status, payload_hash)
        self.send_response(reply.status)
        for k, v in reply.getheaders():
            if k.lower() not in HOP_HEADERS and k.lower() != "content-length":
                self.send_header(k, v)
        # A HEAD answer has no body but tells the object's length.
        length = reply.getheader("Content-Length") if self.command == "HEAD" else None
        self.send_header("Content-Length", length if length is not None else str(len(data)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if cut:
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if held:
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            wait_for_release()
            self.wfile.write(data[len(data) // 2:])
            return
        self.wfile.write(data)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


def start_store():
    global STORE_PORT
    # s3rver seals its continuation tokens with a cipher that OpenSSL 3
    # keeps in its legacy provider.
    args = [CONFIG["node"], "--openssl-legacy-provider", CONFIG["s3rver"], "-d", CONFIG["root"], "-a", "127.0.0.1", "-p", "0",
            "--allow-mismatched-signatures", "--no-vhost-buckets"]
    for bucket in CONFIG.get("buckets", []):
        args += ["--configure-bucket", bucket]
    store = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    for line in store.stdout:
        m = re.search(rb"listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            STORE_PORT = int(m.group(1))
            break
    if not STORE_PORT:
        store.kill()
        sys.exit("s3rver did not start")
    # Keep reading its output, into our log, so the pipe never fills and blocks it.
    threading.Thread(target=lambda: [sys.stderr.write(line.decode("utf-8", "replace")) for line in store.stdout],
                     daemon=True).start()
    return store


def main():
    loopback.log_to(CONFIG["log_file"])
    store = start_store()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
    server.daemon_threads = True

    def stop(*_):
        store.terminate()
        try:
            store.wait(5)
        except subprocess.TimeoutExpired:
            store.kill()
        os._exit(0)

    loopback.stop_when_told(CONFIG.get("owner_pid"), stop)
    loopback.announce(CONFIG["ready_file"], str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
