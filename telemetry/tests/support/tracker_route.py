"""GET routes of the telemetry test server for the SDK's tracker and its small HTTP client.

handle_get(handler, path, query, state, lock) serves the paths below and returns True, or returns
False for any other path (the server's token route takes those). Every request is recorded
(handler.record / handler.store) with "query" (the raw query text) and "pairs"
(urllib.parse.parse_qsl(query, keep_blank_values=True)):

  /logstores/nerbo/track   kind "track": the tracking service; answers 200 "{}".
  /fetch/text              kind "fetch": answers the value of the query's "body" pair as is
                           (empty without one), with the status of its "status" pair (default
                           200).
  /fetch/json_string       kind "fetch": a JSON string literal whose whole text is "bytes" bytes
                           (at least 2).
  /files/<name>            kind "fetch": the file state["files"][name] = {"path": file,
                           "ranges": bool (default true), "tell_size": bool (default true)}. With
                           ranges, a "Range: bytes=a-b" request gets 206 and "Content-Range:
                           bytes a-b'/size" (b' = b cut to the file; "*" for the size when
                           tell_size is false), a range starting at or past the end 416 with
                           "Content-Range: bytes */size"; otherwise, or without Range, 200 and the
                           whole file. An unknown name gets 404.
"""
import os
import re
from urllib.parse import parse_qsl

TRACK_PATH = "/logstores/nerbo/track"
RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")


def _record(handler, kind, query):
    record = handler.record(kind, b"")
    record["query"] = query
    record["pairs"] = parse_qsl(query, keep_blank_values=True)
    return record


def _serve_file(handler, name, state, lock, record):
    with lock:
        entry = dict(state.get("files", {}).get(name) or {})
    if not entry or not os.path.isfile(entry.get("path", "")):
        record["answer"] = {"status": 404}
        handler.store(record)
        handler.answer(404, b'{"error": "no such file"}')
        return
    with open(entry["path"], "rb") as f:
        data = f.read()
    size = len(data)
    match = RANGE.match(handler.headers.get("Range", ""))
    if match and entry.get("ranges", True):
        first = int(match.group(1))
        last = min(int(match.group(2)) if match.group(2) else size - 1, size - 1)
        if first >= size:
            record["answer"] = {"status": 416}
            handler.store(record)
            handler.answer(416, b"", {"Content-Range": "bytes */%d" % size})
            return
        record["answer"] = {"status": 206, "first": first, "last": last}
        handler.store(record)
        told = str(size) if entry.get("tell_size", True) else "*"
        handler.answer(206, data[first:last + 1],
                       {"Content-Type": "application/octet-stream",
                        "Content-Range": "bytes %d-%d/%s" % (first, last, told)})
        return
    record["answer"] = {"status": 200}
    handler.store(record)
    handler.answer(200, data, {"Content-Type": "application/octet-stream"})


def handle_get(handler, path, query, state, lock):
    if path == TRACK_PATH:
        record = _record(handler, "track", query)
        record["answer"] = {"status": 200}
        handler.store(record)
        handler.answer(200, b"{}")
        return True
    if path.startswith("/files/"):
        _serve_file(handler, path[len("/files/"):], state, lock, _record(handler, "fetch", query))
        return True
    if path in ("/fetch/text", "/fetch/json_string"):
        record = _record(handler, "fetch", query)
        pairs = dict(record["pairs"])
        if path == "/fetch/text":
            body = pairs.get("body", "").encode()
        else:
            body = b'"' + b"x" * max(int(pairs.get("bytes", "2")) - 2, 0) + b'"'
        status = int(pairs.get("status", "200"))
        record["answer"] = {"status": status, "size": len(body)}
        handler.store(record)
        handler.answer(status, body)
        return True
    return False
