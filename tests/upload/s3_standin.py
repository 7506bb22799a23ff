#!/usr/bin/env python3
"""A small S3 stand-in for tests: it checks every signed request by
recomputing its Signature Version 4 with botocore from the request exactly as
received (method, raw path, raw query, the signed headers, the body), keeps
objects in memory and serves them back. Tests steer it through /_control/.

Usage: s3_standin.py --access-key AK --secret SK --region R [--cert C --key K]
Prints "PORT <n>" once it listens on 127.0.0.1.
"""
import argparse
import calendar
import hashlib
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

ARGS = None
LOCK = threading.Lock()
OBJECTS = {}   # raw path -> (content type, bytes)
RULES = []     # answers on demand, first match wins
LOG = []       # one entry per request outside /_control/


def xml_error(code, message):
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            '<RequestId>4442587FB7D0A2F9</RequestId></Error>' % (code, message))
    return body.encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, fmt, *args):
        pass

    def answer(self, status, body=b'', headers=None, content_type='application/xml'):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if body:
            self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def split(self):
        path, _, query = self.path.partition('?')
        return path, query

    def url_for(self, path, query):
        scheme = 'https' if ARGS.cert else 'http'
        return '%s://%s%s%s' % (scheme, self.headers.get('Host', ''), path, ('?' + query) if query else '')

    def verify_header_auth(self, path, query, body):
        auth = self.headers.get('Authorization', '')
        prefix = 'AWS4-HMAC-SHA256 '
        if not auth.startswith(prefix):
            return 'AuthorizationHeaderMalformed', 'The authorization header is malformed.'
        fields = {}
        for part in auth[len(prefix):].split(', '):
            k, _, v = part.partition('=')
            fields[k] = v
        cred = fields.get('Credential', '').split('/')
        if len(cred) != 5 or cred[0] != ARGS.access_key:
            return 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.'
        if cred[2] != ARGS.region or cred[3] != 's3' or cred[4] != 'aws4_request':
            return 'AuthorizationHeaderMalformed', 'The authorization header has the wrong scope.'
        signed = fields.get('SignedHeaders', '').split(';')
        if 'host' not in signed:
            return 'AccessDenied', 'The host header must be signed.'
        declared = self.headers.get('x-amz-content-sha256')
        if declared is None:
            return 'InvalidRequest', 'Missing required header for this request: x-amz-content-sha256'
        if declared != hashlib.sha256(body).hexdigest():
            return 'XAmzContentSHA256Mismatch', "The provided 'x-amz-content-sha256' header does not match what was computed."
        amz_date = self.headers.get('x-amz-date', '')
        if not amz_date.startswith(cred[1]):
            return 'AuthorizationHeaderMalformed', 'The credential date does not match x-amz-date.'
        headers = {}
        for name in signed:
            value = self.headers.get(name)
            if value is None:
                return 'AccessDenied', 'A signed header is missing: %s' % name
            headers[name] = value
        req = AWSRequest(method=self.command, url=self.url_for(path, query), headers=headers, data=body)
        req.context['timestamp'] = amz_date
        signer = S3SigV4Auth(Credentials(ARGS.access_key, ARGS.secret), 's3', ARGS.region)
        canonical = signer.canonical_request(req)
        signature = signer.signature(signer.string_to_sign(req, canonical), req)
        if signature != fields.get('Signature'):
            return ('SignatureDoesNotMatch', 'The request signature we calculated does not match the signature '
                    'you provided. Check your key and signing method.')
        return None

    def verify_query_auth(self, path, query):
        pairs = [p.partition('=') for p in query.split('&')]
        params = {k: v for k, _, v in pairs}
        signature = params.get('X-Amz-Signature')
        rest = '&'.join('%s=%s' % (k, v) for k, _, v in pairs if k != 'X-Amz-Signature')
        cred = unquote(params.get('X-Amz-Credential', '')).split('/')
        if len(cred) != 5 or cred[0] != ARGS.access_key:
            return 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.'
        amz_date = params.get('X-Amz-Date', '')
        expires = int(params.get('X-Amz-Expires', '0'))
        issued = calendar.timegm(time.strptime(amz_date, '%Y%m%dT%H%M%SZ'))
        if time.time() > issued + expires:
            return 'AccessDenied', 'Request has expired'
        req = AWSRequest(method=self.command, url=self.url_for(path, rest), headers={'host': self.headers.get('Host', '')})
        req.context['timestamp'] = amz_date
        signer = S3SigV4QueryAuth(Credentials(ARGS.access_key, ARGS.secret), 's3', ARGS.region, expires=expires)
        canonical = signer.canonical_request(req)
        if signer.signature(signer.string_to_sign(req, canonical), req) != signature:
            return ('SignatureDoesNotMatch', 'The request signature we calculated does not match the signature '
                    'you provided. Check your key and signing method.')
        return None

    def control(self, path, body):
        global RULES
        with LOCK:
            if path == '/_control/rule':
                RULES.append(json.loads(body or b'{}'))
                return self.answer(200)
            if path == '/_control/reset':
                RULES = []
                LOG.clear()
                OBJECTS.clear()
                return self.answer(200)
            if path == '/_control/log':
                return self.answer(200, json.dumps(LOG).encode(), content_type='application/json')
            if path == '/_control/objects':
                listing = {k: v[1].decode('latin-1') for k, v in OBJECTS.items()}
                return self.answer(200, json.dumps(listing).encode(), content_type='application/json')
        return self.answer(404)

    def matching_rule(self, path):
        with LOCK:
            for rule in RULES:
                if rule.get('method', self.command) != self.command:
                    continue
                if not path.startswith(rule.get('path_prefix', '')):
                    continue
                if rule.get('count', -1) == 0:
                    continue
                if rule.get('count', -1) > 0:
                    rule['count'] -= 1
                return dict(rule)
        return None

    def handle_any(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        path, query = self.split()
        if path.startswith('/_control/'):
            return self.control(path, body)

        entry = {'method': self.command, 'path': path, 'query': query,
                 'headers': {k.lower(): v for k, v in self.headers.items()},
                 'header_names': [k.lower() for k in self.headers.keys()], 'body_length': len(body)}
        with LOCK:
            LOG.append(entry)

        rule = self.matching_rule(path)
        if rule and rule.get('delay'):
            time.sleep(rule['delay'])
        if rule and 'status' in rule:
            headers = dict(rule.get('headers', {}))
            if 'redirect_strip' in rule:
                headers['Location'] = path[len(rule['redirect_strip']):] + (('?' + query) if query else '')
            content = rule.get('body', '').encode()
            return self.answer(rule['status'], content, headers, rule.get('content_type', 'application/xml'))

        if 'Authorization' in self.headers:
            failure = self.verify_header_auth(path, query, body)
        elif 'X-Amz-Signature=' in query:
            failure = self.verify_query_auth(path, query)
        elif self.command == 'GET':
            failure = None  # anonymous reads: a public bucket
        else:
            failure = ('AccessDenied', 'Access Denied')
        entry['verified'] = failure is None
        if failure:
            return self.answer(403, xml_error(*failure))

        with LOCK:
            if self.command == 'PUT':
                OBJECTS[path] = (self.headers.get('Content-Type', 'application/octet-stream'), body)
                return self.answer(200, headers={'ETag': '"%s"' % hashlib.md5(body).hexdigest()})
            if self.command == 'DELETE':
                OBJECTS.pop(path, None)
                return self.answer(204)
            if self.command in ('GET', 'HEAD'):
                if path not in OBJECTS:
                    return self.answer(404, xml_error('NoSuchKey', 'The specified key does not exist.'))
                ctype, content = OBJECTS[path]
                return self.answer(200, content, content_type=ctype)
        return self.answer(405, xml_error('MethodNotAllowed', 'The specified method is not allowed.'))

    do_GET = do_PUT = do_DELETE = do_HEAD = do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that stop reading early (a capped fetch) are no news.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--access-key', required=True)
    parser.add_argument('--secret', required=True)
    parser.add_argument('--region', default='us-east-1')
    parser.add_argument('--cert')
    parser.add_argument('--key')
    ARGS = parser.parse_args()
    server = Server(('127.0.0.1', 0), Handler)
    if ARGS.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print('PORT %d' % server.server_address[1], flush=True)
    # Ends when the test closes our standard input.
    threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True).start()
    server.serve_forever()


if __name__ == '__main__':
    main()
