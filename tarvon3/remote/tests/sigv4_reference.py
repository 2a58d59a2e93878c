#!/usr/bin/python3
"""Signs requests with botocore, the reference implementation of Signature
Version 4. Reads a JSON array of requests on stdin and writes a JSON array of
{"canonical": ..., "authorization": ...} on stdout."""
import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

answers = []
for row in json.load(sys.stdin):
    request = AWSRequest(method=row["method"], url=row["url"], headers=row["headers"],
                         data=row["body"].encode("utf-8"))
    request.context["timestamp"] = row["amz_date"]
    signer = S3SigV4Auth(Credentials(row["access_key"], row["secret_key"]), "s3", row["region"])
    canonical = signer.canonical_request(request)
    signature = signer.signature(signer.string_to_sign(request, canonical), request)
    scope = signer.credential_scope(request)
    answers.append({
        "canonical": canonical,
        "authorization": "AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s" % (
            row["access_key"], scope, signer.signed_headers(signer.headers_to_sign(request)), signature),
    })
json.dump(answers, sys.stdout)
