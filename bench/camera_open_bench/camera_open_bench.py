"""How long the camera page takes to appear when the user asks for it, the first time and again.

Drives one quill_post through its accessibility interface, as the window tests do (tests/e2e/windows): it
chooses "Источник", then presses "Сканировать QR-код" and closes the page with Escape, `--rounds` times.
Each time is from the mouse button's release on the button, as the app's input log has it, to the end of the
first frame Qt's render loop draws after it (its timing log; both stamped with the time since boot): what the
user waits for, without the time the driver takes to find the button.
Without a camera the page shows its viewport and the error text; the camera stack is loaded all the same.
Run by bench/run-camera-open-bench, which sets the programs and the network namespace up."""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests/e2e/windows"))
from quill_session import QUILL_POST, Installation, Relay, check_programs, make_workdir, remove_workdir  # noqa: E402

PAGE_TEXT = "Наведите камеру на QR-код устройства-приёмника"
FRAME = re.compile(r"^\s*(\d+\.\d+) .*frame rendered")
# A button acts when the mouse button is let go: the page is made then, and drawn in the next frame.
RELEASE = re.compile(r"^\s*(\d+\.\d+) XI2 mouse release")


def times_after(log_path, pattern, moment):
    """Boot-clock times of the log lines matching `pattern` after `moment`."""
    with open(log_path, errors="replace") as log:
        return [float(found.group(1)) for found in map(pattern.match, log) if found and float(found.group(1)) > moment]


def frames_after(log_path, moment):
    return times_after(log_path, FRAME, moment)


def open_camera_page(sender, log_path, perf=None):
    """Clicks "Сканировать QR-код" and closes the page again; ms from the click to the page's first frame."""
    time.sleep(1.0)
    recorder = None
    if perf:
        app_pid = subprocess.run(["pgrep", "-n", "-f", QUILL_POST], capture_output=True, text=True).stdout.split()[0]
        recorder = subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-g", "-o", perf, "-p", app_pid],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    pressed = time.clock_gettime(time.CLOCK_BOOTTIME)
    # A frame drawn just before the click would be taken for the page's.
    idle_frames = len(frames_after(log_path, pressed - 0.8))
    if idle_frames:
        print(f"note: {idle_frames} frames in the 0.8 s before the click")
    sender.click("Сканировать QR-код")
    sender.wait(PAGE_TEXT)
    time.sleep(0.5)
    if recorder is not None:
        recorder.send_signal(signal.SIGINT)
        recorder.wait()
    released = times_after(log_path, RELEASE, pressed)
    drawn = frames_after(log_path, released[0]) if released else []
    if not drawn:
        with open(log_path, errors="replace") as log:
            tail = log.readlines()[-5:]
        raise RuntimeError(f"no frame was drawn after the click at {pressed:.3f}; the log ends: {tail}")
    sender.key("Escape")
    sender.wait(PAGE_TEXT, gone=True)
    return (drawn[0] - released[0]) * 1e3


def start_on_source_screen(sender):
    sender.call("start", argv=[QUILL_POST], size=[1024, 720],
                env={"HOME": sender.home, "XDG_CONFIG_HOME": sender.config_home, "QT_QPA_PLATFORM": "xcb",
                     "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop.debug=true\nqt.qpa.input.events.debug=true",
                     "QT_MESSAGE_PATTERN": "%{time boot} %{message}"})
    sender.click("Источник")
    sender.wait("Сканировать QR-код")


def summary(times):
    later = f"{statistics.median(times[1:]):.0f} ms" if len(times) > 1 else "-"
    return f"first {times[0]:.0f} ms, later opens median {later} (all: {', '.join(f'{t:.0f}' for t in times)})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--perf", metavar="FILE", help="record the first open with perf (cpu-clock) into FILE")
    args = parser.parse_args()
    check_programs()
    workdir = make_workdir()
    relay = Relay(workdir)
    sender = None
    try:
        relay.start()
        sender = Installation("sender", workdir)
        log_path = os.path.join(workdir, "sender.log")
        # A new user's first start: nothing of the camera stack is cached yet (GStreamer scans its plugins).
        start_on_source_screen(sender)
        fresh = [open_camera_page(sender, log_path) for _ in range(args.rounds)]
        print(f"Camera page, click to its first frame, first start of a new user: {summary(fresh)}")
        # Every later start: the same user, the app started again.
        sender.stop()
        start_on_source_screen(sender)
        again = [open_camera_page(sender, log_path, args.perf if n == 0 else None) for n in range(args.rounds)]
        print(f"Camera page, click to its first frame, a later start:              {summary(again)}")
    finally:
        if sender is not None:
            sender.close()
        relay.stop()
        remove_workdir(workdir)


if __name__ == "__main__":
    main()
