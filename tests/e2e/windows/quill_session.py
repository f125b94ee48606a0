"""The pieces of the window tests: the relay the installations use, and installations, each a quill_post
window in an X display, D-Bus session and keyring of its own, driven through atspi_agent.py."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUILL_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "../../..")))
QUILL_POST = os.environ.get("QUILL_POST_BIN", "")
QUILL_RELAY = os.environ.get("QUILL_RELAY_BIN", "")
CERTS = os.environ.get("QUILL_CERTS_DIR", os.path.join(SOURCE_DIR, ".dev-certs"))
# The service host is built into the app: the relay must answer on localhost:8443.
RELAY_PORT = 8443
# Generous: on a loaded machine a window can take more than 30 s to appear or to change.
WAIT_TIMEOUT = 60
# The size a user gives the window: tall, so the history and the table show many rows without scrolling.
WINDOW_SIZE = [1024, 1500]


class DriverError(AssertionError):
    pass


def check_programs():
    """Fails clearly when the programs or certificates the tests need are not there."""
    for path, what in ((QUILL_POST, "QUILL_POST_BIN"), (QUILL_RELAY, "QUILL_RELAY_BIN")):
        if not path or not os.access(path, os.X_OK):
            raise AssertionError(f"{what} must name the built program")
    if not os.path.exists(os.path.join(CERTS, "server.crt")):
        raise AssertionError(f"no local certificates in {CERTS}: scripts/test makes them")


def port_open(port):
    with socket.socket() as probe:
        probe.settimeout(0.2)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class Relay:
    """quill_relay on 127.0.0.1:8443 with the local CA's certificate; its database outlives restarts."""

    def __init__(self, workdir, log_level="warning"):
        self.workdir = workdir
        self.log_level = log_level
        self.process = None
        self.log_path = os.path.join(workdir, "relay.log")

    def start(self):
        with open(self.log_path, "a") as log:
            self._launch(log)
        deadline = time.monotonic() + WAIT_TIMEOUT
        while not port_open(RELAY_PORT):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise DriverError("quill_relay did not start (see relay.log)")
            time.sleep(0.05)

    def _launch(self, log):
        self.process = subprocess.Popen(
            [QUILL_RELAY, "--listen", "127.0.0.1", "--port", str(RELAY_PORT),
             "--cert", os.path.join(CERTS, "server.crt"), "--key", os.path.join(CERTS, "server.key"),
             "--db", os.path.join(self.workdir, "relay.sqlite"),
             "--policy", os.path.join(SOURCE_DIR, "relay/config/policy.json"), "--log-level", self.log_level,
             "--admin-listen", "127.0.0.1:0"],
            stdout=log, stderr=log)

    def event_count(self, event):
        """How many log lines so far are of this event (events below the log level are not written)."""
        with open(self.log_path, errors="replace") as log:
            return sum(1 for line in log if f'"event":"{event}"' in line)

    def freeze(self):
        """Stops the relay where it stands (SIGSTOP): connections stay open, nothing is read or answered."""
        self.process.send_signal(signal.SIGSTOP)

    def kill(self):
        if self.process is not None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
            self.process = None

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None


class Installation:
    """One quill_post as its user meets it: its own home, X display, D-Bus session, keyring and
    accessibility bus. The session outlives the program, so a restart finds the same keyring."""

    def __init__(self, name, workdir):
        self.name = name
        self.home = os.path.join(workdir, name)
        self.config_home = os.path.join(self.home, ".config")
        os.makedirs(self.home, exist_ok=True)
        env = dict(os.environ)
        env["QUILL_AGENT_LOG"] = os.path.join(workdir, name + ".log")
        # The agent answers on a pipe of its own: the session's D-Bus services inherit its stdout and may
        # print there, which would garble the answers.
        read_end, write_end = os.pipe()
        env["QUILL_AGENT_REPLY_FD"] = str(write_end)
        with open(env["QUILL_AGENT_LOG"], "a") as log:
            self.agent = self._launch(env, log, write_end)
        os.close(write_end)
        self.replies = os.fdopen(read_end, "r", encoding="utf-8")
        ready = self._read()
        if not ready.get("ready"):
            raise DriverError(f"{name}: the accessibility agent did not start: {ready}")

    @staticmethod
    def _launch(env, log, reply_fd):
        return subprocess.Popen(
            ["dbus-run-session", "--",
             os.path.join(SOURCE_DIR, "scripts/with-private-keyring"), "/usr/bin/python3",
             os.path.join(HERE, "atspi_agent.py")],
            stdin=subprocess.PIPE, stdout=log, stderr=log, text=True, env=env, pass_fds=(reply_fd,),
            start_new_session=True)

    def _read(self):
        line = self.replies.readline()
        if not line:
            raise DriverError(f"{self.name}: the accessibility agent ended (see {self.name}.log)")
        return json.loads(line)

    def call(self, op, **fields):
        self.agent.stdin.write(json.dumps({"op": op, **fields}, ensure_ascii=False) + "\n")
        self.agent.stdin.flush()
        answer = self._read()
        if not answer.get("ok"):
            raise DriverError(f"{self.name}: {op} {fields}: {answer.get('error')}")
        return answer

    # The user's actions.
    def start(self, env=None, size=WINDOW_SIZE):
        """Starts quill_post; `env` adds to its environment (kept for later restarts). The window is resized
        to `size`, or keeps the size it opens with when that is None."""
        if env is not None:
            self.extra_env = dict(env)
        resize = {"size": size} if size is not None else {}
        self.call("start", argv=[QUILL_POST], **resize, env={"HOME": self.home, "QT_QPA_PLATFORM": "xcb",
                                                             "XDG_CONFIG_HOME": self.config_home,
                                                             **getattr(self, "extra_env", {})})

    def stop(self, kill=False):
        return self.call("stop", signal="KILL" if kill else "TERM")

    def click(self, name, role=None, index=0, timeout=WAIT_TIMEOUT):
        return self.call("click", name=name, role=role, index=index, timeout=timeout)

    def press(self, name, role=None):
        return self.call("press", name=name, role=role)

    def wait(self, name, role=None, timeout=WAIT_TIMEOUT, gone=False):
        return self.call("wait", name=name, role=role, timeout=timeout, gone=gone)

    def type(self, text):
        return self.call("type", text=text)

    def key(self, keys):
        return self.call("key", keys=keys)

    def paste(self, text):
        return self.call("paste", text=text)

    def texts(self, role=None):
        return self.call("texts", role=role)["texts"]

    def libraries(self):
        """File names of the shared objects the running quill_post has mapped."""
        return self.call("libraries")["libraries"]

    def controls(self, fields=None):
        """Every showing control with all it tells, or only `fields` of it (quicker)."""
        return self.call("controls", fields=fields)["controls"]

    def preferences(self):
        """The installation's stored preferences, read from the file quill_post keeps them in."""
        path = os.path.join(self.config_home, "Quillpost", "Quillpost.conf")
        return read_settings(path) if os.path.exists(path) else {}

    def token_files(self):
        """Token files the program left in its home: there are none while the keyring keeps the token."""
        return [os.path.join(folder, name) for folder, _, names in os.walk(self.home) for name in names
                if name == "relay_auth_token"]

    def run_helper(self, argv, env=None, read_line=False):
        """Starts a program in this installation's display and session; its number and first line."""
        answer = self.call("run", argv=argv, env=env or {}, readLine=read_line)
        return answer["helper"], answer["line"]

    def ask_helper(self, helper, line):
        return self.call("ask", helper=helper, line=line)["line"]

    def end_helper(self, helper):
        return self.call("end", helper=helper)["exitCode"]

    def wait_for_text(self, predicate, timeout=WAIT_TIMEOUT, role=None):
        """The first showing text that satisfies the predicate, waiting for it."""
        deadline = time.monotonic() + timeout
        while True:
            for text in self.texts(role):
                if predicate(text):
                    return text
            if time.monotonic() > deadline:
                raise DriverError(f"{self.name}: no such text within {timeout} s; showing: {self.texts(role)}")
            time.sleep(0.1)

    def close(self):
        try:
            self.agent.stdin.close()
            self.agent.wait(15)
        except Exception:
            os.killpg(self.agent.pid, signal.SIGKILL)
            self.agent.wait()
        self.replies.close()


_INI_ESCAPES = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v", '"': '"',
                "'": "'", "?": "?", "\\": "\\"}


def _ini_value(text):
    """One value as Qt writes it into an INI file: quoted or bare parts with C escapes, a comma between the
    items of a list. A text, or a list of texts."""
    items, current, quoted, i = [], "", False, 0
    while i < len(text):
        c = text[i]
        if c == '"':
            quoted = not quoted
        elif c == "\\" and i + 1 < len(text):
            i += 1
            if text[i] == "x":
                digits = ""
                while i + 1 < len(text) and text[i + 1] in "0123456789abcdefABCDEF":
                    i += 1
                    digits += text[i]
                current += chr(int(digits, 16))
            else:
                current += _INI_ESCAPES.get(text[i], text[i])
        elif c == "," and not quoted:
            items.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    items.append(current if not items else current.strip())
    return items[0] if len(items) == 1 else items


def read_settings(path):
    """The [General] values of a settings file that QSettings wrote."""
    values = {}
    with open(path, encoding="utf-8") as settings:
        for line in settings:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep and not key.startswith("["):
                values[key.strip()] = _ini_value(value)
    return values


def make_workdir():
    return tempfile.mkdtemp(prefix="quill-windows-")


def remove_workdir(path):
    shutil.rmtree(path, ignore_errors=True)
