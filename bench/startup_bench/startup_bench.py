"""Start to first frame and idle memory of quill_post against an empty Qt Quick Controls (Material) window,
side by side: the two start in turn, N rounds each, and the medians and their ratios are reported.

Runs inside an X display and a D-Bus session with a secret service (bench/run-startup-bench arranges them),
with quill_relay answering on localhost:8443. The app starts with a home of its own that is registered with
the relay by a first start that is not counted, so every counted start is an ordinary connected start.

The first frame is the first "frame rendered" line of Qt's own render loop timing log, read as it comes, so
both programs are timed by the same means and neither carries a hook of its own."""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

RENDERED = re.compile(rb"frame rendered", re.IGNORECASE)


def smaps_rollup(pid):
    """Pss and Rss in KiB."""
    figures = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            name, _, rest = line.partition(":")
            if name in ("Pss", "Rss"):
                figures[name] = int(rest.split()[0])
    return figures


def start_once(command, env, settle_s):
    """(ms to the first frame, Pss KiB, Rss KiB) of one start, memory read `settle_s` after the frame."""
    env = dict(env)
    env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop.debug=true"
    began = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    first_frame = None
    try:
        for line in process.stderr:
            if RENDERED.search(line):
                first_frame = (time.monotonic() - began) * 1e3
                break
        if first_frame is None:
            raise RuntimeError(f"{command[0]} ended without a frame (exit {process.wait()})")
        # Keep reading, so a full pipe never stalls the program.
        drain = subprocess.Popen(["cat"], stdin=process.stderr, stdout=subprocess.DEVNULL)
        time.sleep(settle_s)
        memory = smaps_rollup(process.pid)
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    drain.wait()
    return first_frame, memory["Pss"], memory["Rss"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--empty", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds from the first frame to the reading")
    parser.add_argument("--home", required=True, help="the app's home, kept between its starts")
    args = parser.parse_args()

    base = dict(os.environ, LANG="C.UTF-8")
    app_env = dict(base, HOME=args.home, XDG_CONFIG_HOME=os.path.join(args.home, ".config"))
    programs = {"app": ([args.app], app_env), "empty window": ([args.empty], base)}
    # Not counted: the app registers with the relay, and both bring their files into the page cache.
    for command, env in programs.values():
        start_once(command, env, args.settle)

    results = {name: [] for name in programs}
    for round_no in range(args.rounds):
        # Alternated, and the order turned every round, so a drift of the machine touches both alike.
        order = list(programs) if round_no % 2 == 0 else list(reversed(programs))
        for name in order:
            command, env = programs[name]
            results[name].append(start_once(command, env, args.settle))

    print(f"Start to first frame and idle memory ({args.settle:.0f} s after the first frame), "
          f"{args.rounds} alternated starts each, medians")
    medians = {}
    for name, samples in results.items():
        frame, pss, rss = (statistics.median(column) for column in zip(*samples))
        medians[name] = (frame, pss, rss)
        print(f"  {name:<13} first frame {frame:7.1f} ms   Pss {pss / 1024:6.1f} MiB   Rss {rss / 1024:6.1f} MiB"
              f"   (first frames: {', '.join(f'{s[0]:.0f}' for s in samples)})")
    app, empty = medians["app"], medians["empty window"]
    print(f"  ratio app / empty window: first frame {app[0] / empty[0]:.3f}   Pss {app[1] / empty[1]:.3f}"
          f"   Rss {app[2] / empty[2]:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
