#!/usr/bin/python3
"""A small HTTP(S) server for the tests of the HTTP client and the binding check.

It binds 127.0.0.1 on a free port, writes the port to --port-file once it accepts connections,
and notes every request (request line, version and header lines in the order received) as one
JSON line in --request-log. Routes:

  /doc?status=&ct=&cd=&body=&hexbody=&length=
      answers status (200) with the body (text, or hexbody as hex bytes); ct and cd become the
      Content-Type and Content-Disposition headers when given; length declares a Content-Length
      larger than the body, and the connection then closes early.
  /trickle?bytes=N&interval=S[&status=&ct=&cd=]
      declares a body of N bytes (default 1000000) and sends one byte every S seconds (0.5).
  /trickle?file=PATH&seconds=S[&pieces=P]
      sends the file at PATH as a PDF in P pieces (10), one every S/P seconds: a real document
      whose download takes S seconds.
  /stall[?headers=1]
      reads the request and never answers; with headers=1 it sends the status line and headers
      of a PDF first.
  /big?bytes=N[&cd=&undeclared=1]
      answers 200 with a PDF content type and N bytes as fast as the client takes them; with
      undeclared=1 without a Content-Length, the end of the body marked by closing the connection.
  /redirect?to=URL[&cd=]
      answers 302 with Location URL (and a Content-Disposition that must not be used).
  /orvoprintservice/check
      the binding check: --check-table names a JSON file mapping a client id to
      {"code": registration code, "status": status, "body": body}. The ORVO_HASH header must be
      the MD5 hex of client id, code, nonce and timestamp, else the answer is 403 "bad hash".

A request whose target is an absolute URL (a proxy request) is served by the same routes from
the URL's path. --tls CERT KEY serves HTTPS instead.
"""

import argparse
import hashlib
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        sys.stderr.write("%s\n" % (format % args))
        sys.stderr.flush()

    def note(self, target):
        entry = {
            "method": self.command,
            "target": self.path,
            "path": target,
            "version": self.request_version,
            "headers": [[name, value] for name, value in self.headers.items()],
        }
        with self.server.log_lock:
            with open(self.server.request_log, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def answer(self, status, headers, body, declared_length=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(declared_length if declared_length else len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        self.note(split.path)
        query = dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True))
        if split.path == "/doc":
            self.serve_doc(query)
        elif split.path == "/trickle":
            self.serve_trickle(query)
        elif split.path == "/stall":
            self.serve_stall(query)
        elif split.path == "/big":
            self.serve_big(query)
        elif split.path == "/redirect":
            headers = [("Location", query["to"])]
            if "cd" in query:
                headers.append(("Content-Disposition", query["cd"]))
            self.answer(302, headers, b"moved")
        elif split.path == "/orvoprintservice/check":
            self.serve_check()
        else:
            self.answer(404, [("Content-Type", "text/plain")], b"no such route")

    def serve_doc(self, query):
        if "hexbody" in query:
            body = bytes.fromhex(query["hexbody"])
        else:
            body = query.get("body", "").encode("utf-8")
        headers = []
        if "ct" in query:
            headers.append(("Content-Type", query["ct"]))
        if "cd" in query:
            headers.append(("Content-Disposition", query["cd"]))
        length = int(query["length"]) if "length" in query else None
        self.answer(int(query.get("status", "200")), headers, body, length)
        if length:
            self.close_connection = True

    def serve_trickle(self, query):
        if "file" in query:
            self.serve_slow_file(query)
            return
        total = int(query.get("bytes", "1000000"))
        interval = float(query.get("interval", "0.5"))
        self.send_response(int(query.get("status", "200")))
        self.send_header("Content-Type", query.get("ct", "application/pdf"))
        if "cd" in query:
            self.send_header("Content-Disposition", query["cd"])
        self.send_header("Content-Length", str(total))
        self.end_headers()
        try:
            for _ in range(total):
                self.wfile.write(b"%")
                self.wfile.flush()
                time.sleep(interval)
        except OSError:
            pass
        self.close_connection = True

    def serve_slow_file(self, query):
        with open(query["file"], "rb") as f:
            body = f.read()
        pieces = max(1, int(query.get("pieces", "10")))
        interval = float(query.get("seconds", "5")) / pieces
        self.send_response(200)
        self.send_header("Content-Type", "application/pdf")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        size = -(-len(body) // pieces)
        try:
            for start in range(0, len(body), size):
                time.sleep(interval)
                self.wfile.write(body[start:start + size])
                self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True

    def serve_stall(self, query):
        if query.get("headers") == "1":
            self.send_response(200)
            self.send_header("Content-Type", "application/pdf")
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.flush()
        # Until the client gives up: a closed connection reads as end of file.
        try:
            while self.rfile.read(1):
                pass
        except OSError:
            pass
        self.close_connection = True

    def serve_big(self, query):
        total = int(query.get("bytes", "1000000"))
        self.send_response(200)
        self.send_header("Content-Type", "application/pdf")
        if "cd" in query:
            self.send_header("Content-Disposition", query["cd"])
        if query.get("undeclared") != "1":
            self.send_header("Content-Length", str(total))
        self.end_headers()
        block = b"%" * 65536
        sent = 0
        try:
            while sent < total:
                chunk = block[: min(len(block), total - sent)]
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            pass
        self.close_connection = True

    def serve_check(self):
        with open(self.server.check_table, encoding="utf-8") as f:
            table = json.load(f)
        client = self.headers.get("ORVO_CLIENT_ID", "")
        entry = table.get(client)
        if entry is None:
            self.answer(404, [], b"unknown client")
            return
        nonce = self.headers.get("ORVO_NONCE", "")
        timestamp = self.headers.get("ORVO_TIMESTAMP", "")
        expected = hashlib.md5((client + entry["code"] + nonce + timestamp).encode()).hexdigest()
        if self.headers.get("ORVO_HASH", "") != expected:
            self.answer(403, [], b"bad hash")
            return
        self.answer(entry["status"], [("Content-Type", "text/plain")], entry["body"].encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--request-log", required=True)
    parser.add_argument("--check-table", default="")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.request_log = args.request_log
    server.check_table = args.check_table
    server.log_lock = threading.Lock()
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)

    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(temporary, args.port_file)
    sys.stderr.write("listening on 127.0.0.1:%d%s\n" % (server.server_address[1],
                                                        " (TLS)" if args.tls else ""))
    sys.stderr.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
