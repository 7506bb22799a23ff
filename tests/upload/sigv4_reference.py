#!/usr/bin/env python3
"""Signs request descriptions with botocore's S3 Signature Version 4 code, as
the reference for the program's own signer. Reads a JSON list of cases on
standard input, writes a JSON list of results on standard output.

A case: method, host, segments (raw path segments, encoded here the way S3
wants), query ([name, value or null] pairs, in any order), headers (name to
value), payload_hash, timestamp, access_key, secret, region."""
import json
import sys
from urllib.parse import quote

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


class Signer(S3SigV4Auth):
    def __init__(self, creds, region, payload_hash):
        super().__init__(creds, 's3', region)
        self._payload_hash = payload_hash

    def payload(self, request):
        return self._payload_hash


def sign(case):
    path = '/' + '/'.join(quote(s, safe='') for s in case['segments'])
    query = '&'.join('%s=%s' % (quote(n, safe='-_.~'), quote(v or '', safe='-_.~')) for n, v in case['query'])
    headers = {k: v for k, v in case['headers'].items() if k.lower() != 'host'}
    headers['host'] = case['host']
    url = 'https://%s%s%s' % (case['host'], path, ('?' + query) if query else '')
    req = AWSRequest(method=case['method'], url=url, headers=headers)
    req.context['timestamp'] = case['timestamp']
    signer = Signer(Credentials(case['access_key'], case['secret']), case['region'], case['payload_hash'])
    canonical = signer.canonical_request(req)
    sts = signer.string_to_sign(req, canonical)
    return {'canonical_request': canonical, 'string_to_sign': sts, 'signature': signer.signature(sts, req)}


json.dump([sign(c) for c in json.load(sys.stdin)], sys.stdout)
