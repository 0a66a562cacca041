"""Logger configuration route of the telemetry test server (placeholder: answers 404)."""


def handle_config(handler, body, state):
    return 404, {"Content-Type": "text/plain"}, b"no config route"
