"""Token service route of the telemetry test server.

handle_token(handler, query, state) -> (status, headers, body) checks a token request the way the
service would and answers it:

  - the query is read with urllib.parse.parse_qsl; its keys must come in byte order, each once,
    and be exactly the fourteen parameters of a token request;
  - Action "AssumeGrxRoleV2", Format "JSON", SignatureMethod "HMAC-SHA1", SignatureVersion "1.0",
    AppVersion "1.0", Version "2017-03-14", Timestamp "YYYY-MM-DDTHH:MM:SSZ" within 2 s of now,
    SignatureNonce 64 characters of [0-9A-Za-z] not seen before, AuthTimestamp within 2 s of now;
  - AuthInfo == hashlib.md5(ClientId + "|" + client key + "|" + AuthTimestamp).hexdigest(), the
    client key being state["token_client_key"].

A request that fails a check is answered 400 with {"Code": ..., "Message": ...}; every problem is
also appended to state["token_problems"] as {"n": request number, "problem": text}.

A request that passes takes the next answer of state["scripts"]["token"] when there is one:
  {"status": int, "body": str}   that status and body as they are
  {"kind": "not_json"}           200 with a body that is not JSON
  {"kind": "bad_base64"}         200 with a GrxAuthResult that is not Base64 of a JSON object
  {"kind": "no_result"}          200 with a JSON object lacking GrxAuthResult
  {"kind": "token", "token": {...}}  200 with that token object (members as given)
  {"kind": "inner_text", "text": str}  200 with GrxAuthResult the Base64 of that text
  {"delay": seconds}             (with any of the above) the answer waits, after the request is counted
Otherwise it answers 200 with a fresh token: AccessKeyId "STS.<n>", AccessKeySecret
"secret-<n>-<random>", SecurityToken "token-<n>-<random>", Expiration now + state["token_lifetime"]
seconds (default 3600). Issued keys are added to state["keys"], so log requests signed with them
pass, and listed in state["issued_tokens"].
"""
import base64
import calendar
import hashlib
import json
import re
import secrets
import time
from urllib.parse import parse_qsl

PARAMS = ["Action", "AppVersion", "AuthInfo", "AuthTimestamp", "BusinessType", "ClientId",
          "DeviceModel", "Format", "SignatureMethod", "SignatureNonce", "SignatureVersion",
          "TerminalType", "Timestamp", "Version"]
FIXED = {"Action": "AssumeGrxRoleV2", "AppVersion": "1.0", "Format": "JSON",
         "SignatureMethod": "HMAC-SHA1", "SignatureVersion": "1.0", "Version": "2017-03-14"}
NONCE = re.compile(r"^[0-9A-Za-z]{64}$")
ISO = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
COUNTER = [0]


def _json(value):
    return json.dumps(value, separators=(",", ":")).encode()


def problems_of(query, state):
    """The list of what is wrong with a token request's query."""
    problems = []
    pairs = parse_qsl(query, keep_blank_values=True, errors="strict")
    keys = [k for k, _ in pairs]
    if keys != sorted(keys, key=lambda k: k.encode()):
        problems.append("keys not in byte order: %s" % keys)
    if len(set(keys)) != len(keys):
        problems.append("repeated keys: %s" % keys)
    if sorted(set(keys)) != sorted(PARAMS):
        problems.append("parameters %s, want %s" % (sorted(set(keys)), PARAMS))
    params = dict(pairs)
    for name, want in FIXED.items():
        if params.get(name) != want:
            problems.append("%s is %r, want %r" % (name, params.get(name), want))
    now = time.time()
    stamp = params.get("Timestamp", "")
    if not ISO.match(stamp):
        problems.append("Timestamp %r" % stamp)
    elif abs(calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ")) - now) > 2:
        problems.append("Timestamp %s is off" % stamp)
    auth_time = params.get("AuthTimestamp", "")
    if not auth_time.isdigit() or abs(int(auth_time) / 1000.0 - now) > 2:
        problems.append("AuthTimestamp %r" % auth_time)
    nonce = params.get("SignatureNonce", "")
    if not NONCE.match(nonce):
        problems.append("SignatureNonce %r" % nonce)
    else:
        seen = state.setdefault("token_nonces", [])
        if nonce in seen:
            problems.append("SignatureNonce %s used before" % nonce)
        seen.append(nonce)
    key = state.get("token_client_key")
    if key is None:
        problems.append("the test set no token_client_key")
    else:
        text = params.get("ClientId", "") + "|" + key + "|" + auth_time
        want = hashlib.md5(text.encode()).hexdigest()
        if params.get("AuthInfo") != want:
            problems.append("AuthInfo %r, want md5 %s" % (params.get("AuthInfo"), want))
    return problems


def fresh_token(state):
    COUNTER[0] += 1
    n = COUNTER[0]
    lifetime = int(state.get("token_lifetime", 3600))
    token = {
        "AccessKeyId": "STS.%d" % n,
        "AccessKeySecret": "secret-%d-%s" % (n, secrets.token_hex(8)),
        "Expiration": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + lifetime)),
        "SecurityToken": "token-%d-%s" % (n, secrets.token_hex(16)),
    }
    state.setdefault("keys", {})[token["AccessKeyId"]] = token["AccessKeySecret"]
    state.setdefault("issued_tokens", []).append(token)
    return token


def token_answer(token):
    inner = base64.b64encode(_json(token)).decode()
    return _json({"RequestId": secrets.token_hex(8), "GrxAuthResult": inner})


def handle_token(handler, query, state):
    headers = {"Content-Type": "application/json"}
    try:
        problems = problems_of(query, state)
    except (ValueError, UnicodeDecodeError) as e:
        problems = ["query does not parse: %s" % e]
    if problems:
        log = state.setdefault("token_problems", [])
        for problem in problems:
            log.append({"n": len(log), "problem": problem})
        return 400, headers, _json({"Code": "InvalidParameter", "Message": "; ".join(problems)})
    scripts = state.setdefault("scripts", {}).setdefault("token", [])
    script = scripts.pop(0) if scripts else {}
    if script.get("delay"):
        handler.answer_delay = float(script["delay"])  # the server waits once it recorded the request
    if "status" in script:
        return int(script["status"]), headers, script.get("body", "").encode()
    kind = script.get("kind", "fresh")
    if kind == "not_json":
        return 200, headers, b"<html>not json</html>"
    if kind == "bad_base64":
        return 200, headers, _json({"GrxAuthResult": "%%%% not base64 %%%%"})
    if kind == "no_result":
        return 200, headers, _json({"RequestId": "x"})
    if kind == "inner_text":
        inner = base64.b64encode(script.get("text", "").encode()).decode()
        return 200, headers, _json({"GrxAuthResult": inner})
    if kind == "token":
        return 200, headers, token_answer(script.get("token", {}))
    return 200, headers, token_answer(fresh_token(state))
