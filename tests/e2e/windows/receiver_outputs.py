"""What a receiver outputs codes to, outside its window: the 1С component's local REST endpoint (a real HTTP
server that records every request in arrival order) and a serial device (a pseudo-terminal laid over a
listed device name by the serial_port_stand_in helper)."""
import base64
import http.server
import json
import os
import subprocess
import threading

PASTE_TARGET = os.environ.get("QUILL_PASTE_TARGET", "")
SERIAL_STAND_IN = os.environ.get("QUILL_SERIAL_STAND_IN", "")
TIOCM_SHIM = os.environ.get("QUILL_TIOCM_SHIM", "")


class LocalEndpoint:
    """An HTTP server on 127.0.0.1 standing in for the 1С component: answers 204 to every POST and keeps
    (path, decoded JSON body) of each in arrival order."""

    def __init__(self):
        self.requests = []
        self._lock = threading.Lock()
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                try:
                    decoded = json.loads(body)
                except ValueError:
                    decoded = {"unreadable": body.decode("latin-1")}
                with endpoint._lock:
                    endpoint.requests.append((self.path, decoded))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def codes(self):
        """The codes posted so far, in arrival order, decoded from the body's Base64."""
        with self._lock:
            requests = list(self.requests)
        return [base64.b64decode(body["data"]).decode("utf-8") for _, body in requests if "data" in body]

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class SerialStandIn:
    """A pseudo-terminal laid over the first serial device name the receiver lists. `skip_reason` says why
    there is none here (no private mount namespace, no listed device, no shim); then `device` is None."""

    def __init__(self):
        self.device = None
        self.skip_reason = None
        self._process = None
        if not SERIAL_STAND_IN or not TIOCM_SHIM:
            self.skip_reason = "QUILL_SERIAL_STAND_IN and QUILL_TIOCM_SHIM name no helper"
            return
        env = dict(os.environ, LD_PRELOAD=TIOCM_SHIM, QUILL_TIOCM_SHIM=TIOCM_SHIM)
        self._process = subprocess.Popen([SERIAL_STAND_IN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         text=True, env=env)
        first = json.loads(self._process.stdout.readline() or '{"skip": "the helper ended at once"}')
        self.device = first.get("device")
        self.skip_reason = first.get("skip")

    def read(self, expected):
        """The bytes that arrived: waits for `expected` of them, then a moment longer for any extra."""
        self._process.stdin.write(f"read {expected}\n")
        self._process.stdin.flush()
        return base64.b64decode(json.loads(self._process.stdout.readline())["bytes"])

    def close(self):
        if self._process is not None:
            self._process.stdin.close()
            self._process.wait(30)
            self._process.stdout.close()
            self._process = None


def serial_environment():
    """What quill_post needs to write to the pseudo-terminal as to a serial port: the modem-line ioctl shim
    (pseudo-terminals have no modem lines). Empty where there is no shim."""
    return {"LD_PRELOAD": TIOCM_SHIM} if TIOCM_SHIM else {}
