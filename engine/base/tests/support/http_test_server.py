#!/usr/bin/env python3
"""HTTP(S) server for the base services' tests, bound to 127.0.0.1 on a free port.

Prints "PORT <n>" once it listens. Routes:
  /echo            answers JSON: method, path, headers (in order), body (Base64)
  /redirect/<n>    302 to /redirect/<n-1>; /redirect/0 answers "arrived"
  /goto?<url>      302 to <url>
  /later/<s>?<url> 302 to <url> after <s> seconds
  /status/<code>   answers that status
  /slow?<seconds>  answers after a delay (default 30 s)
  /wait?<path>     creates <path>.arrived, then answers once <path> exists (at most 30 s)
  /trickle?<rate>&<length>
                   declares <length> body bytes and sends them at <rate> bytes per second
  /huge?<bytes>&<form>
                   a body of <bytes> zero bytes, made as it is sent; <form> "length" (declared,
                   the default), "close" (no length, ends with the connection) or "gzip"
                   (gzip-encoded, no length)
  /config          answers the JSON object of --config with "received": the posted body
"""
import argparse
import base64
import json
import os
import ssl
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONFIG_PATH = None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, code, body=b"", ctype="text/plain", extra=()):
        if code in (204, 304) or code < 200:
            body = b""  # these statuses carry no body
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        if path == "/echo":
            answer = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode(),
            }
            self._send(200, json.dumps(answer).encode(), "application/json",
                       [("X-Echo", "one"), ("X-Echo", "two")])
        elif path.startswith("/redirect/"):
            left = int(path.split("/")[2])
            if left > 0:
                self._send(302, b"", extra=[("Location", "/redirect/%d" % (left - 1))])
            else:
                self._send(200, b"arrived")
        elif path.startswith("/later/"):
            time.sleep(float(path.split("/")[2]))
            self._send(302, b"", extra=[("Location", query)])
        elif path == "/goto":
            self._send(302, b"", extra=[("Location", query)])
        elif path.startswith("/status/"):
            self._send(int(path.split("/")[2]), b"status body")
        elif path == "/slow":
            time.sleep(float(query or 30))
            self._send(200, b"late")
        elif path == "/wait":
            open(query + ".arrived", "w").close()
            deadline = time.time() + 30
            while not os.path.exists(query) and time.time() < deadline:
                time.sleep(0.01)
            self._send(200, b"released")
        elif path == "/trickle":
            rate, length = (float(x) for x in query.split("&"))
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(int(length)))
            self.end_headers()
            self.wfile.flush()
            for _ in range(int(length)):
                time.sleep(1.0 / rate)
                self.wfile.write(b"t")
                self.wfile.flush()
        elif path == "/huge":
            parts = query.split("&")
            self._send_huge(int(parts[0]), parts[1] if len(parts) > 1 else "length")
        elif path == "/config":
            with open(CONFIG_PATH) as f:
                answer = json.load(f)
            answer["received"] = body.decode("utf-8", "replace")
            self._send(200, json.dumps(answer).encode(), "application/json")
        else:
            self._send(404, b"missing")

    def _send_huge(self, size, form):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if form == "length":
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        if form == "gzip":
            self.send_header("Content-Encoding", "gzip")
        self.end_headers()
        chunk = bytes(1 << 16)
        packer = zlib.compressobj(9, zlib.DEFLATED, 31) if form == "gzip" else None
        left = size
        while left > 0:
            piece = chunk[:min(left, len(chunk))]
            left -= len(piece)
            self.wfile.write(packer.compress(piece) if packer else piece)
        if packer:
            self.wfile.write(packer.flush())
        self.wfile.flush()

    do_GET = _handle
    do_POST = _handle
    do_PUT = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are part of the tests


def main():
    global CONFIG_PATH
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--config")
    args = parser.parse_args()
    CONFIG_PATH = args.config
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake runs in the request's thread, so a refused handshake blocks nobody.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
