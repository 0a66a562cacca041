"""Logger configuration route of the telemetry test server.

handle_config(handler, body, state) -> (status, headers, body) checks a configuration request the
way the service would and answers it:

  - the body is read with json.loads; it must be an object whose members are exactly the ten
    request parameters (PARAMS below), each a string. Each request's parameters are appended to
    state["config_params"]; every problem to state["config_problems"] as {"n": request number,
    "problem": text}, and the request is answered 400.

A request that passes takes the next answer of state["scripts"]["config"] when there is one:
  {"status": int, "body": str}        that status and body as they are
  {"config": str, "nonce": str, "code": int}
                                      200 with {"code", "nonce", "config"}, "config" being the
                                      text enciphered by `openssl enc -aes-128-cbc` under the key
                                      state["config_key_prefix"] + nonce and the IV
                                      state["config_iv"], then Base64 (nonce default "n0nce1",
                                      code default 0)
  {"delay": seconds}                  (with any of the above) the answer waits, after the request is counted
Otherwise it answers 200 {"code": 0} with an enciphered empty "sdk_config" when the key is known,
and {"code": 1} when it is not.
"""
import json
import subprocess
import threading

PARAMS = ["appid", "appver", "brand_name", "cpu_type", "device_name", "os_name", "os_version",
          "sdk_version", "sdkname", "uuid"]

_LOCK = threading.Lock()


def encipher(text, key_prefix, nonce, iv):
    """Base64 (one line) of `openssl enc -aes-128-cbc` of the text."""
    result = subprocess.run(
        ["openssl", "enc", "-aes-128-cbc", "-a", "-A",
         "-K", (key_prefix + nonce).encode().hex(), "-iv", iv.encode().hex()],
        input=text.encode(), capture_output=True, check=True)
    return result.stdout.decode().strip()


def _problems(body):
    try:
        params = json.loads(body)
    except ValueError:
        return None, ["body is not JSON"]
    if not isinstance(params, dict):
        return None, ["body is not a JSON object"]
    problems = []
    if sorted(params) != PARAMS:
        problems.append("parameters %s, expected %s" % (sorted(params), PARAMS))
    for key, value in params.items():
        if not isinstance(value, str):
            problems.append("parameter %s is not a string" % key)
    return params, problems


def handle_config(handler, body, state):
    params, problems = _problems(body)
    with _LOCK:
        state.setdefault("config_params", []).append(params)
        n = len(state["config_params"])
        for problem in problems:
            state.setdefault("config_problems", []).append({"n": n, "problem": problem})
        script = state["scripts"].get("config") or []
        answer = script.pop(0) if script and not problems else None
    headers = {"Content-Type": "application/json"}
    if problems:
        return 400, headers, json.dumps({"code": 400, "message": problems[0]}).encode()
    key_prefix = state.get("config_key_prefix")
    iv = state.get("config_iv", "tbkrwepxomsudhqy")
    if answer is None:
        if not key_prefix:
            return 200, headers, b'{"code":1}'
        answer = {"config": '{"sdk_config":{}}'}
    if answer.get("delay"):
        handler.answer_delay = float(answer["delay"])  # the server waits once it recorded the request
    if "status" in answer:
        return int(answer["status"]), headers, answer.get("body", "").encode()
    nonce = answer.get("nonce", "n0nce1")
    reply = {"code": answer.get("code", 0), "nonce": nonce,
             "config": encipher(answer.get("config", ""), key_prefix or "", nonce, iv)}
    return 200, headers, json.dumps(reply).encode()
