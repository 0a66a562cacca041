"""Crash report upload route ("POST /upload") of the telemetry test server.

handle_upload(handler, body, state, lock, counts, out_dir) reads the request as the collection service
would: the Content-Type header and the body go through Python's `email` parser. The record
(kind "upload") gets:
  "content_type"   the request's Content-Type
  "parts"          per part: {"name", "filename", "content_type" (None when absent), "size",
                   "file" (<dir>/upload_<n>_<i>.bin, the part's bytes), "header_lines"}
  "problems"       what breaks the form: not multipart/form-data, no boundary, a charset other
                   than utf-8, not exactly one part, a part without name "file" or a filename,
                   a per-part content type

Answers come from state["scripts"]["upload"] (else 200 with body {"code": 0}):
  {"status": int, "body": str, "body_bytes": n (a body of n bytes instead), "delay": seconds,
   "action": "hold" | "reset" | "no_status"}
  "hold" keeps the answer until a control call {"release_upload": true} (or "seconds", default
  60); "reset" closes with a TCP reset; "no_status" sends bytes that hold no status line.
Once an answer has been written, counts["upload answered"] grows by one.
"""
import email.parser
import email.policy
import os
import threading
import time

PATH = "/upload"
RELEASE = threading.Event()


def release():
    RELEASE.set()


def parse_form(content_type, body, record, out_dir):
    problems = record["problems"]
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if message.get_content_type() != "multipart/form-data":
        problems.append("content type %r" % content_type)
        return
    if not message.get_param("boundary"):
        problems.append("no boundary")
    if message.get_param("charset") != "utf-8":
        problems.append("charset %r" % message.get_param("charset"))
    if message.defects:
        problems.append("defects %s" % [type(d).__name__ for d in message.defects])
    parts = list(message.iter_parts()) if message.is_multipart() else []
    if len(parts) != 1:
        problems.append("%d parts" % len(parts))
    for i, part in enumerate(parts):
        data = part.get_payload(decode=True) or b""
        path = os.path.join(out_dir, "upload_%d_%d.bin" % (record["n"], i))
        with open(path, "wb") as f:
            f.write(data)
        entry = {"name": part.get_param("name", header="content-disposition"),
                 "filename": part.get_filename(),
                 "content_type": part.get("Content-Type"), "size": len(data), "file": path,
                 "header_lines": [[k, v] for k, v in part.items()]}
        if entry["name"] != "file":
            problems.append("part %d name %r" % (i, entry["name"]))
        if not entry["filename"]:
            problems.append("part %d without a filename" % i)
        if entry["content_type"] is not None:
            problems.append("part %d content type %r" % (i, entry["content_type"]))
        record["parts"].append(entry)


def handle_upload(handler, body, state, lock, counts, out_dir):
    record = handler.record("upload", body)
    record["content_type"] = handler.headers.get("Content-Type", "")
    record["parts"] = []
    try:
        parse_form(record["content_type"], body, record, out_dir)
    except Exception as e:  # a broken form is a finding, not a server failure
        record["problems"].append("parse: %r" % e)
    with lock:
        queue = state["scripts"].setdefault("upload", [])
        script = queue.pop(0) if queue else {"status": 200, "body": '{"code": 0}'}
    record["answer"] = script
    handler.store(record)
    if script.get("delay"):
        time.sleep(float(script["delay"]))
    action = script.get("action")
    if action == "hold":
        RELEASE.wait(float(script.get("seconds", 60)))
    try:
        if action == "reset":
            handler.reset()
        elif action == "no_status":
            handler.wfile.write(b"no status line here\r\n\r\n")
            handler.wfile.flush()
            handler.close_connection = True
        else:
            answer = (b"x" * int(script["body_bytes"]) if "body_bytes" in script
                      else script.get("body", "").encode())
            handler.answer(int(script.get("status", 200)), answer)
    except OSError:
        handler.close_connection = True  # the client gave up (a body past its cap)
    with lock:
        counts["upload answered"] = counts.get("upload answered", 0) + 1
