"""How long the camera page takes to appear when the user asks for it, the first time and again.

Drives one quill_post through its accessibility interface, as the window tests do (tests/e2e/windows): it
chooses "Источник", then presses "Сканировать QR-код" and closes the page with Escape, `--rounds` times.
Each time is from the press to the first frame Qt's render loop draws after it (its timing log, stamped with
the time since boot), so the figure is what the user sees and not when the accessibility tree catches up.
Without a camera the page shows its viewport and the error text; the camera stack is loaded all the same.
Run by bench/run-camera-open-bench, which sets the programs and the network namespace up."""
import argparse
import os
import re
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests/e2e/windows"))
from quill_session import QUILL_POST, Installation, Relay, check_programs, make_workdir, remove_workdir  # noqa: E402

PAGE_TEXT = "Наведите камеру на QR-код устройства-приёмника"
FRAME = re.compile(r"^(\d+\.\d+) .*frame rendered")


def frames_after(log_path, moment):
    """Boot-clock times of the frames drawn after `moment`."""
    with open(log_path, errors="replace") as log:
        return [float(found.group(1)) for found in map(FRAME.match, log) if found and float(found.group(1)) > moment]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    check_programs()
    workdir = make_workdir()
    relay = Relay(workdir)
    sender = None
    try:
        relay.start()
        sender = Installation("sender", workdir)
        log_path = os.path.join(workdir, "sender.log")
        sender.call("start", argv=[QUILL_POST], size=[1024, 720],
                    env={"HOME": sender.home, "XDG_CONFIG_HOME": sender.config_home, "QT_QPA_PLATFORM": "xcb",
                         "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop.debug=true",
                         "QT_MESSAGE_PATTERN": "%{time boot} %{message}"})
        sender.click("Источник")
        sender.wait("Сканировать QR-код")
        times = []
        for _ in range(args.rounds):
            time.sleep(1.0)
            pressed = time.clock_gettime(time.CLOCK_BOOTTIME)
            sender.click("Сканировать QR-код")
            sender.wait(PAGE_TEXT)
            time.sleep(0.5)
            drawn = frames_after(log_path, pressed)
            if not drawn:
                raise RuntimeError("no frame was drawn after the press")
            times.append((drawn[0] - pressed) * 1e3)
            sender.key("Escape")
            sender.wait(PAGE_TEXT, gone=True)
        print(f"Camera page, press to first frame: first {times[0]:.0f} ms, later opens median "
              f"{statistics.median(times[1:]) if len(times) > 1 else float('nan'):.0f} ms "
              f"(all: {', '.join(f'{t:.0f}' for t in times)})")
    finally:
        if sender is not None:
            sender.close()
        relay.stop()
        remove_workdir(workdir)


if __name__ == "__main__":
    main()
