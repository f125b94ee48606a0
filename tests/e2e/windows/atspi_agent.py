#!/usr/bin/python3
"""Drives one Quillpost window the way a user does, from inside that window's own X display and D-Bus
session: finds controls by their accessible names over AT-SPI, clicks their centres with xdotool, types
and pastes, reads texts back. The test talks to it with one JSON object a line on stdin and on the pipe
QUILL_AGENT_REPLY_FD names.

Commands ({"op": ..., ...}) and their answers ({"ok": true, ...} or {"ok": false, "error": ...}):
  start {"argv", "env"?, "size"?, "timeout"?}    start quill_post (again), wait until its window is on the
                                                 AT-SPI bus; then resize it, as a user drags its corner
  stop {"signal": "TERM"|"KILL"}                 end quill_post
  wait {"name", "role"?, "timeout"?, "gone"?}   until a showing control with that name exists (or not)
  click {"name", "role"?, "index"?, "timeout"?}  click the centre of the control
  press {"name", "role"?}                        run its AT-SPI "Press" action
  type {"text"}                                  type into the focused control (xdotool)
  key {"keys"}                                   press keys, e.g. "ctrl+v", "Return"
  paste {"text"}                                 put the text on the clipboard and press Ctrl+V
  texts {"role"?}                                the names of every showing control (optionally of a role)
  text {"name", "role"?}                         the text of a text control or label
  controls {"fields"?}                           every showing control: role, name, text, actions,
                                                 extents, states (or only the fields asked for)
  run {"argv", "env"?, "readLine"?}             start a helper program in this display and session; its
                                                 number, and its first line of output when asked for
  ask {"helper", "line"}                         write a line to a helper, answer with the line it prints
  end {"helper"}                                 close the helper's input and wait for it to end
Every wait is generous (a loaded machine can take half a minute to show a window on the bus); a wait that
runs out says what the window showed at that moment.
"""
import json
import os
import signal
import subprocess
import sys
import time

import pyatspi

# A window can take more than 30 s to reach the bus on a loaded machine.
START_TIMEOUT = 120
WAIT_TIMEOUT = 60
# Tall enough for a window that shows a full history or many table rows without scrolling.
SCREEN = "1280x1600x24"

app_process = None
helpers = []
log_path = os.environ.get("QUILL_AGENT_LOG", "/dev/null")


# Answers go to the pipe the test passed; stdout is shared with the session's services.
replies = os.fdopen(int(os.environ["QUILL_AGENT_REPLY_FD"]), "w", encoding="utf-8")


def reply(**fields):
    replies.write(json.dumps(fields, ensure_ascii=False) + "\n")
    replies.flush()


def applications(name):
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            found.append(app)
    return found


def showing(acc):
    try:
        states = acc.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def walk(acc, out):
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is None:
            continue
        if showing(child):
            out.append(child)
        walk(child, out)


def controls(app_name="Quillpost"):
    out = []
    for app in applications(app_name):
        walk(app, out)
    return out


def role_of(acc):
    """The role name, or "" for an object that went away meanwhile (a window being rebuilt)."""
    try:
        return acc.getRoleName()
    except Exception:
        return ""


def name_of(acc):
    try:
        return acc.name
    except Exception:
        return None


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return [e.x, e.y, e.width, e.height]


def actions(acc):
    try:
        a = acc.queryAction()
        return [a.getName(i) for i in range(a.nActions)]
    except Exception:
        return []


def text_of(acc):
    """What a user reads: a text field's content (read-only text areas come as fillers), any other
    control's accessible name."""
    if role_of(acc) in ("text", "password text", "filler"):
        try:
            t = acc.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            pass
    return name_of(acc) or ""


def states(acc):
    try:
        return sorted(pyatspi.stateToString(state) for state in acc.getState().getStates())
    except Exception:
        return []


DESCRIBERS = {"role": role_of, "name": lambda acc: name_of(acc) or "", "text": text_of, "actions": actions, "extents": extents,
              "states": states}


def describe(acc, fields=tuple(DESCRIBERS)):
    """The asked-for facts about a control; each costs calls over the bus, so a poll asks for few."""
    try:
        return {field: DESCRIBERS[field](acc) for field in fields}
    except Exception as error:
        return {"role": "?", "name": "?", "error": str(error)}


def find(name, role=None, index=0, app_name="Quillpost"):
    matches = [c for c in controls(app_name) if name_of(c) == name and (role is None or role_of(c) == role)]
    if len(matches) <= index:
        return None
    return matches[index]


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def start(command):
    global app_process
    env = dict(os.environ)
    env.update(command.get("env", {}))
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    with open(log_path, "a") as log:
        app_process = subprocess.Popen(command["argv"], env=env, stdout=log, stderr=log)

    def window_or_end():
        if app_process.poll() is not None:
            return "ended"
        return [c for c in controls() if role_of(c) == "frame"]
    shown = wait_for(window_or_end, command.get("timeout", START_TIMEOUT))
    if not shown or shown == "ended":
        state = "running" if app_process.poll() is None else f"ended with {app_process.returncode}"
        raise RuntimeError(f"the window did not appear on the accessibility bus (quill_post {state}); "
                           f"its output ended with: {log_tail()}")
    if "size" in command:
        resize(command["size"])
    return {}


def log_tail(lines=8):
    try:
        with open(log_path, errors="replace") as log:
            return log.readlines()[-lines:]
    except OSError:
        return []


def resize(size):
    """Resizes the program's window (there is no window manager) and waits until its frame has that size."""
    width, height = (str(n) for n in size)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app_process.pid)],
                           capture_output=True, text=True)
    for window in found.stdout.split():
        xdotool("windowsize", window, width, height)
    if not wait_for(lambda: [c for c in controls() if role_of(c) == "frame" and extents(c)[2:] == list(size)],
                    WAIT_TIMEOUT):
        raise timed_out(f"the window did not take the size {size}")


def stop(command):
    global app_process
    if app_process is None:
        return {}
    app_process.send_signal(signal.SIGKILL if command.get("signal") == "KILL" else signal.SIGTERM)
    try:
        app_process.wait(30)
    except subprocess.TimeoutExpired:
        app_process.kill()
        app_process.wait()
    code = app_process.returncode
    app_process = None
    wait_for(lambda: not applications("Quillpost"), WAIT_TIMEOUT)
    return {"exitCode": code}


def showing_texts(app_name="Quillpost"):
    """What the window shows, for the message of a wait that ran out."""
    try:
        return [f"{role_of(c)}: {text_of(c)}" for c in controls(app_name) if text_of(c)]
    except Exception as error:
        return [f"(unreadable: {error})"]


def timed_out(what, app_name="Quillpost"):
    return RuntimeError(f"{what}; the window showed: {showing_texts(app_name)}")


def handle(command):
    op = command["op"]
    if op == "start":
        return start(command)
    if op == "stop":
        return stop(command)
    if op == "wait":
        gone = command.get("gone", False)
        app_name = command.get("app", "Quillpost")
        test = (lambda: find(command["name"], command.get("role"), 0, app_name) is None) if gone else \
            (lambda: find(command["name"], command.get("role"), 0, app_name))
        if not wait_for(test, command.get("timeout", WAIT_TIMEOUT)):
            raise timed_out(("still showing: " if gone else "not showing: ") + command["name"], app_name)
        return {}
    if op in ("click", "press"):
        acc = wait_for(lambda: find(command["name"], command.get("role"), command.get("index", 0)),
                       command.get("timeout", WAIT_TIMEOUT))
        if acc is None:
            raise timed_out("no control named " + command["name"])
        if op == "press":
            a = acc.queryAction()
            names = [a.getName(i) for i in range(a.nActions)]
            if "Press" not in names:
                raise RuntimeError("no Press action on " + command["name"])
            a.doAction(names.index("Press"))
            return {}
        x, y, w, h = extents(acc)
        if w <= 0 or h <= 0:
            raise RuntimeError("control without extents: " + command["name"])
        xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        return {"extents": [x, y, w, h]}
    if op == "type":
        xdotool("type", "--delay", "20", command["text"])
        return {}
    if op == "key":
        xdotool("key", "--delay", "40", *command["keys"].split())
        return {}
    if op == "paste":
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=command["text"].encode(), check=True)
        time.sleep(0.2)
        xdotool("key", "--delay", "40", "ctrl+v")
        return {}
    if op == "texts":
        role = command.get("role")
        return {"texts": [text_of(c) for c in controls(command.get("app", "Quillpost"))
                          if role is None or role_of(c) == role]}
    if op == "text":
        acc = find(command["name"], command.get("role"), 0, command.get("app", "Quillpost"))
        if acc is None:
            raise RuntimeError("no control named " + command["name"])
        return {"text": text_of(acc)}
    if op == "libraries":
        # The shared objects the running app has mapped, by file name.
        with open(f"/proc/{app_process.pid}/maps") as maps:
            paths = {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}
        return {"libraries": sorted({os.path.basename(p) for p in paths if ".so" in os.path.basename(p)})}
    if op == "controls":
        fields = command.get("fields") or tuple(DESCRIBERS)
        return {"controls": [describe(c, fields) for c in controls(command.get("app", "Quillpost"))]}
    if op == "run":
        env = dict(os.environ)
        env.update(command.get("env", {}))
        process = subprocess.Popen(command["argv"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   text=True)
        helpers.append(process)
        first = process.stdout.readline() if command.get("readLine") else ""
        return {"helper": len(helpers) - 1, "line": first.strip()}
    if op == "ask":
        process = helpers[command["helper"]]
        process.stdin.write(command["line"] + "\n")
        process.stdin.flush()
        answer = process.stdout.readline()
        if not answer:
            raise RuntimeError(f"helper {command['helper']} ended (exit code {process.poll()})")
        return {"line": answer.strip()}
    if op == "end":
        process = helpers[command["helper"]]
        process.stdin.close()
        try:
            process.wait(WAIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        return {"exitCode": process.returncode}
    raise RuntimeError("unknown command " + op)


def start_x_server():
    """An Xvfb of this agent's own; -displayfd picks a free display. Without -noreset the server resets
    when its last client leaves (the accessibility bus launcher, early on), and a program connecting at
    that moment is turned away."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp",
                               "-noreset"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    return server


def end(process):
    """Ends a process and waits for it: an X server still shutting down would remove the socket of the
    next server that takes its display number."""
    process.terminate()
    try:
        process.wait(WAIT_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    x_server = start_x_server()
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        reply(ok=True, ready=True, display=os.environ.get("DISPLAY", ""))
        for line in sys.stdin:
            if not line.strip():
                continue
            try:
                command = json.loads(line)
                reply(ok=True, **handle(command))
            except Exception as error:
                reply(ok=False, error=f"{type(error).__name__}: {error}")
    finally:
        if app_process is not None:
            app_process.kill()
        for helper in helpers:
            helper.kill()
        end(bus)
        end(x_server)


if __name__ == "__main__":
    main()
