#!/usr/bin/env python3
"""Log, token and configuration server for the telemetry tests.

Serves HTTPS (--cert/--key) on 127.0.0.1 and a plain HTTP control port for the test itself.
Prints "PORT <https port> CONTROL <control port>" once both listen.

HTTPS routes:
  POST /logstores/<store>/shards/lb   the log service: checks the request the way the service
                                      would (see check_log_request), records it, answers from the
                                      "log" script, else 200 with an x-log-requestid header.
  POST /upload                        upload_route.handle_upload (crash reports; kind "upload")
  GET /logstores/nerbo/track, /fetch/..., /files/...
                                      tracker_route.handle_get (kinds "track" and "fetch")
  other GET                           token_route.handle_token(handler, query, state)
  other POST                          config_route.handle_config(handler, body, state)
  Both route modules return (status, headers dict, body bytes). `state` is the server's shared
  dict: state["keys"] maps access key id -> secret for the log route's signature check (a token
  route adds the credentials it issues there), state["scripts"][kind] holds scripted answers.

Control routes (plain HTTP):
  POST /_control   JSON object; every member is optional:
                     "log": [answer, ...]  appended to the log script; an answer is
                       {"status": int, "body": str, "request_id": bool (default true),
                        "delay": seconds, "action": "stall" | "reset"}
                       "stall" holds the connection "seconds" (default 60) without answering,
                       "reset" closes it with a TCP reset.
                     "upload": [...]  appended to the upload script (upload_route.py)
                     "release_upload": true  lets held upload answers go
                     "token": [...], "config": [...]  appended to state["scripts"][kind], for the
                       route modules to use
                     "keys": {access key id: secret}  merged into state["keys"]
                     "state": {...}  merged into state; {"verify": false} takes log requests
                       unchecked and undecoded (benchmarks: the same server work for every sender)
                     "clear": true   forgets the recorded requests, counts and scripts first
  GET /_requests[?kind=log]  JSON array of the recorded requests (see record below)
  GET /_counts               JSON object: requests per kind ("log", "token", "config") and per path
  GET /_state                JSON of state

A request is counted and listed once it has been checked and its answer chosen, so a test that
waits for a count reads whole records. Every request is also appended as one JSON line to <dir>/requests.jsonl; the raw body of a log
request is kept in <dir>/log_<n>.body and its decoded log group in <dir>/log_<n>.pb.
A log request signed with an unknown key, a wrong signature, a wrong Content-MD5, or whose body does
not decode is refused (401 SignatureNotMatch / 400) without taking a scripted answer; every
mismatch, including a Date more than 2 s off, is listed in the record's "problems".
"""
import argparse
import base64
import email.utils
import hashlib
import hmac
import json
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import config_route  # noqa: E402
import token_route  # noqa: E402
import tracker_route  # noqa: E402
import upload_route  # noqa: E402

LOCK = threading.Lock()
STATE = {"keys": {}, "scripts": {"log": [], "token": [], "config": []}}
RECORDS = []
NEXT_NUMBER = [0]  # numbers requests (and their files) in arrival order
COUNTS = {}
OUT_DIR = "."
LOG_PATH = re.compile(r"^/logstores/([^/]+)/shards/lb$")


def read_varint(data, pos):
    value = 0
    shift = 0
    start = pos
    while True:
        if pos >= len(data) or pos - start >= 10:
            raise ValueError("truncated varint at %d" % start)
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos, pos - start


def text(raw):
    return raw.decode("utf-8", "replace")


def read_fields(data):
    """(field number, wire type, value, varint byte count) of every field of one message."""
    pos = 0
    out = []
    while pos < len(data):
        key, pos, _ = read_varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos, size = read_varint(data, pos)
            out.append((number, wire, value, size))
        elif wire == 2:
            size, pos, _ = read_varint(data, pos)
            if pos + size > len(data):
                raise ValueError("length beyond the message at %d" % pos)
            out.append((number, wire, data[pos:pos + size], size))
            pos += size
        else:
            raise ValueError("unexpected wire type %d" % wire)
    return out


def decode_pair(data):
    key = value = b""
    for number, wire, field, _ in read_fields(data):
        if number == 1 and wire == 2:
            key = field
        elif number == 2 and wire == 2:
            value = field
        else:
            raise ValueError("unexpected field %d in a pair" % number)
    return [text(key), text(value)]


def decode_group(data):
    group = {"logs": [], "source": None, "tags": [], "field_order": []}
    for number, wire, field, _ in read_fields(data):
        group["field_order"].append(number)
        if number == 1 and wire == 2:
            log = {"time": None, "time_bytes": 0, "contents": []}
            for n, w, v, size in read_fields(field):
                if n == 1 and w == 0:
                    log["time"], log["time_bytes"] = v, size
                elif n == 2 and w == 2:
                    log["contents"].append(decode_pair(v))
                else:
                    raise ValueError("unexpected field %d in a log" % n)
            group["logs"].append(log)
        elif number == 4 and wire == 2:
            group["source"] = text(field)
        elif number == 6 and wire == 2:
            group["tags"].append(decode_pair(field))
        else:
            raise ValueError("unexpected field %d in a log group" % number)
    return group


def lz4_decode(body, raw_size):
    """The LZ4 block in the legacy frame that `lz4 -d` reads."""
    framed = struct.pack("<II", 0x184C2102, len(body)) + body
    done = subprocess.run(["lz4", "-d", "-c"], input=framed, capture_output=True)
    if done.returncode != 0:
        raise ValueError("lz4 -d failed: " + text(done.stderr).strip())
    if len(done.stdout) != raw_size:
        raise ValueError("lz4 -d gave %d bytes, x-log-bodyrawsize says %d" %
                         (len(done.stdout), raw_size))
    return done.stdout


def signed_text(headers, store):
    lines = ["POST", headers.get("Content-MD5", ""), headers.get("Content-Type", ""),
             headers.get("Date", "")]
    if headers.get("x-qzv-security-token") is not None:
        lines.append("x-qzv-security-token:" + headers["x-qzv-security-token"])
    lines.append("x-log-apiversion:" + headers.get("x-log-apiversion", ""))
    lines.append("x-log-bodyrawsize:" + headers.get("x-log-bodyrawsize", ""))
    if headers.get("x-log-compresstype") is not None:
        lines.append("x-log-compresstype:" + headers["x-log-compresstype"])
    lines.append("x-log-signaturemethod:" + headers.get("x-log-signaturemethod", ""))
    lines.append("/logstores/%s/shards/lb" % store)
    return "\n".join(lines)


def check_log_request(headers, body, store, record):
    """Fills record["problems"], ["group"]; returns (status, error code) to refuse with, or None."""
    problems = record["problems"]
    refuse = None
    md5 = hashlib.md5(body).hexdigest().upper()
    if headers.get("Content-MD5") != md5:
        problems.append("Content-MD5 %r, body gives %s" % (headers.get("Content-MD5"), md5))
        refuse = refuse or (400, "InvalidContentMD5")
    for name, want in (("Content-Type", "application/x-protobuf"), ("x-log-apiversion", "0.6.0"),
                       ("x-log-signaturemethod", "hmac-sha1"), ("Accept", "*/*")):
        if headers.get(name) != want:
            problems.append("%s is %r" % (name, headers.get(name)))
    try:
        date = email.utils.parsedate_to_datetime(headers.get("Date", ""))
        record["date_skew"] = date.timestamp() - time.time()
        if abs(record["date_skew"]) > 2:
            problems.append("Date %s is %.1f s off" % (headers.get("Date"), record["date_skew"]))
        if abs(record["date_skew"]) > 900:
            refuse = refuse or (400, "RequestTimeExpired")
    except (TypeError, ValueError, IndexError):
        problems.append("Date %r does not parse" % headers.get("Date"))
        refuse = refuse or (400, "InvalidDate")
    auth = headers.get("Authorization", "")
    match = re.match(r"^LOG ([^:]+):(.+)$", auth)
    if not match:
        problems.append("Authorization %r" % auth)
        refuse = refuse or (401, "Unauthorized")
    else:
        key_id, signature = match.group(1), match.group(2)
        record["access_key_id"] = key_id
        with LOCK:
            secret = STATE["keys"].get(key_id)
        if secret is None:
            problems.append("unknown access key id %r" % key_id)
            refuse = refuse or (401, "Unauthorized")
        else:
            digest = hmac.new(secret.encode(), signed_text(headers, store).encode(),
                              hashlib.sha1).digest()
            if base64.b64encode(digest).decode() != signature:
                problems.append("signature does not match")
                refuse = refuse or (401, "SignatureNotMatch")
    try:
        raw_size = int(headers.get("x-log-bodyrawsize", ""))
    except ValueError:
        problems.append("x-log-bodyrawsize %r" % headers.get("x-log-bodyrawsize"))
        return refuse or (400, "InvalidBodyRawSize")
    compress = headers.get("x-log-compresstype")
    try:
        if compress == "lz4":
            raw = lz4_decode(body, raw_size)
        elif compress is None:
            raw = body
            if raw_size != len(body):
                raise ValueError("x-log-bodyrawsize %d, body %d bytes" % (raw_size, len(body)))
        else:
            raise ValueError("x-log-compresstype %r" % compress)
        record["group_file"] = os.path.join(OUT_DIR, "log_%d.pb" % record["n"])
        with open(record["group_file"], "wb") as f:
            f.write(raw)
        record["group"] = decode_group(raw)
    except (ValueError, OSError) as e:
        problems.append(str(e))
        refuse = refuse or (400, "PostBodyInvalid")
    return refuse


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=None):
        self.send_response(status)
        headers = dict(headers or {})
        headers.setdefault("Content-Type", "application/json")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def reset(self):
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            sock = self.connection
            if isinstance(sock, ssl.SSLSocket):
                sock = socket.socket(fileno=sock.detach())
            sock.close()
        except OSError:
            pass
        self.close_connection = True

    def record(self, kind, body):
        with LOCK:
            n = NEXT_NUMBER[0]
            NEXT_NUMBER[0] += 1
        return {"n": n, "kind": kind, "time": time.time(), "method": self.command,
                "path": self.path, "headers": dict(self.headers.items()),
                "header_list": [[k, v] for k, v in self.headers.items()],
                "body_size": len(body), "problems": []}

    def store(self, record):
        """Makes a request visible to counts and listings only once it is fully checked."""
        with LOCK, open(os.path.join(OUT_DIR, "requests.jsonl"), "a") as f:
            f.write(json.dumps(record) + "\n")
            COUNTS[record["kind"]] = COUNTS.get(record["kind"], 0) + 1
            path = urlsplit(record["path"]).path
            COUNTS["path " + path] = COUNTS.get("path " + path, 0) + 1
            RECORDS.append(record)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_log(self, store, body):
        record = self.record("log", body)
        record["store"] = store
        record["body_file"] = os.path.join(OUT_DIR, "log_%d.body" % record["n"])
        with open(record["body_file"], "wb") as f:
            f.write(body)
        with LOCK:
            verify = STATE.get("verify", True)
        refuse = check_log_request(self.headers, body, store, record) if verify else None
        if refuse:
            script = {"status": refuse[0], "body": json.dumps(
                {"errorCode": refuse[1], "errorMessage": "; ".join(record["problems"])})}
        else:
            with LOCK:
                queue = STATE["scripts"]["log"]
                script = queue.pop(0) if queue else {"status": 200}
        record["answer"] = script
        self.store(record)
        if script.get("delay"):
            time.sleep(float(script["delay"]))
        if script.get("action") == "stall":
            time.sleep(float(script.get("seconds", 60)))
            self.reset()
            return
        if script.get("action") == "reset":
            self.reset()
            return
        headers = {}
        if script.get("request_id", True):
            headers["x-log-requestid"] = uuid.uuid4().hex.upper()
        self.answer(int(script.get("status", 200)), script.get("body", "").encode(), headers)

    def do_POST(self):
        body = self.body()
        path, _, query = self.path.partition("?")
        if path == upload_route.PATH:
            upload_route.handle_upload(self, body, STATE, LOCK, COUNTS, OUT_DIR)
            return
        match = LOG_PATH.match(path)
        if match:
            self.handle_log(match.group(1), body)
            return
        record = self.record("config", body)
        record["body"] = base64.b64encode(body).decode()
        self.answer_delay = 0
        status, headers, answer = config_route.handle_config(self, body, STATE)
        record["answer"] = {"status": status}
        self.store(record)
        if self.answer_delay:
            time.sleep(self.answer_delay)
        self.answer(status, answer, headers)

    def do_GET(self):
        self.body()
        path, _, query = self.path.partition("?")
        if tracker_route.handle_get(self, path, query, STATE, LOCK):
            return
        record = self.record("token", b"")
        record["query"] = parse_qsl(query, keep_blank_values=True)
        self.answer_delay = 0
        status, headers, answer = token_route.handle_token(self, query, STATE)
        record["answer"] = {"status": status}
        self.store(record)
        if self.answer_delay:
            time.sleep(self.answer_delay)
        self.answer(status, answer, headers)


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, value, status=200):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            order = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            self.answer({"error": "not JSON"}, 400)
            return
        with LOCK:
            if order.get("clear"):
                RECORDS.clear()
                COUNTS.clear()
                for queue in STATE["scripts"].values():
                    queue.clear()
            if order.get("release_upload"):
                upload_route.release()
            for kind in ("log", "token", "config", "upload"):
                STATE["scripts"].setdefault(kind, []).extend(order.get(kind, []))
            STATE["keys"].update(order.get("keys", {}))
            for name, value in order.get("state", {}).items():
                STATE[name] = value
        self.answer({"ok": True})

    def do_GET(self):
        path, _, query = self.path.partition("?")
        params = dict(parse_qsl(query))
        with LOCK:
            if path == "/_requests":
                kind = params.get("kind")
                self.answer([r for r in RECORDS if kind is None or r["kind"] == kind])
            elif path == "/_counts":
                self.answer(COUNTS)
            elif path == "/_state":
                self.answer(STATE)
            else:
                self.answer({"error": "no such route"}, 404)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are part of the tests


def main():
    global OUT_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    OUT_DIR = args.dir
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake runs in the request's thread, so a refused handshake blocks nobody.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    control = Server(("127.0.0.1", 0), ControlHandler)
    threading.Thread(target=control.serve_forever, daemon=True).start()
    print("PORT %d CONTROL %d" % (server.server_address[1], control.server_address[1]),
          flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
