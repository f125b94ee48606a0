"""Wake-ups of an idle quill_post on each of its screens: a receiver on the start, UID and mode screens and a
sender on the target and scanner screens, each window left alone for `--idle` seconds and its threads'
context switches counted (/proc/<pid>/task/*/status). A screen without animation should wake only for the
relay's keep-alive (the network thread). Drives the windows as the window tests do (tests/e2e/windows); run
by bench/run-idle-bench."""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests/e2e/windows"))
sys.path.insert(0, os.path.join(HERE, "../startup_bench"))
from quill_session import QUILL_POST, Installation, Relay, check_programs, make_workdir, remove_workdir  # noqa: E402
from startup_bench import wakeups  # noqa: E402
from user_flows import choose_receiver, open_mode_screen, open_uid_screen  # noqa: E402


def app_pid(home):
    """The quill_post whose environment has this HOME."""
    for pid in subprocess.run(["pgrep", "-f", QUILL_POST], capture_output=True, text=True).stdout.split():
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if f"HOME={home}".encode() in environ.read().split(b"\0"):
                    return int(pid)
        except FileNotFoundError:
            continue
    raise RuntimeError(f"no quill_post runs with HOME={home}")


def report(screen, installation, idle_s):
    time.sleep(2.0)  # transitions and the accessibility tree settle
    pid = app_pid(installation.home)
    before = wakeups(pid)
    time.sleep(idle_s)
    after = wakeups(pid)
    woke = {name: count - before.get(name, 0) for name, count in after.items() if count - before.get(name, 0) > 0}
    total = sum(woke.values())
    detail = ", ".join(f"{name} {count}" for name, count in sorted(woke.items(), key=lambda item: -item[1]))
    print(f"  {screen:<10} {total / idle_s:6.1f} wake-ups/s   ({detail or 'none'})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=float, default=10.0, help="seconds each screen is left alone")
    args = parser.parse_args()
    check_programs()
    workdir = make_workdir()
    relay = Relay(workdir)
    installations = []
    try:
        relay.start()
        receiver = Installation("receiver", workdir)
        installations.append(receiver)
        sender = Installation("sender", workdir)
        installations.append(sender)
        for installation in installations:
            installation.call("start", argv=[QUILL_POST], size=[1024, 720],
                              env={"HOME": installation.home, "XDG_CONFIG_HOME": installation.config_home,
                                   "QT_QPA_PLATFORM": "xcb"})
        print(f"Wake-ups of an idle window over {args.idle:.0f} s, by screen (threads that woke):")
        receiver.wait("Приемник")
        report("/start", receiver, args.idle)
        uid = open_uid_screen(receiver)
        report("/uid", receiver, args.idle)
        open_mode_screen(receiver)
        report("/mode", receiver, args.idle)
        sender.click("Источник")
        sender.wait("Сканировать QR-код")
        report("/target", sender, args.idle)
        choose_receiver(sender, uid)
        report("/scanner", sender, args.idle)
    finally:
        for installation in reversed(installations):
            installation.close()
        relay.stop()
        remove_workdir(workdir)


if __name__ == "__main__":
    main()
