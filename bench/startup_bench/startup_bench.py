"""Start to first frame and idle memory of quill_post against an empty Qt Quick Controls (Material) window,
side by side: they start in turn, N rounds each, and the medians and their ratios are reported. With
--label-and-button the empty window showing one label and one button starts in the rotation too: what the least
visible content costs under the same renderer.

Runs inside an X display and a D-Bus session with a secret service (bench/run-startup-bench arranges them),
with quill_relay answering on localhost:8443. The app starts with a home of its own that is registered with
the relay by a first start that is not counted, so every counted start is an ordinary connected start.

The first frame is the first "frame rendered" line of Qt's own (threaded) render loop timing log, read as it comes, so
both programs are timed by the same means and neither carries a hook of its own."""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

# The threaded render loop logs a first "frame" of zero times before the window is exposed; the first frame
# on screen is the first one that took any time to sync, render or swap.
APP = []
RENDERED = re.compile(rb"frame rendered.*sync=(\d+), render=(\d+), swap=(\d+)", re.IGNORECASE)


def smaps_rollup(pid):
    """Pss and Rss in KiB."""
    figures = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            name, _, rest = line.partition(":")
            if name in ("Pss", "Rss"):
                figures[name] = int(rest.split()[0])
    return figures


def wakeups(pid):
    """Context switches so far of each thread, by thread name: each one is the thread waking up."""
    counts = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
        except FileNotFoundError:
            continue
        name = fields["Name"].strip()
        switches = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
        counts[name] = counts.get(name, 0) + switches
    return counts


def connected_to_relay():
    """Whether a TCP connection to the relay's port 8443 is established (the bench runs in a network
    namespace of its own when it can, so it is the app's)."""
    with open("/proc/net/tcp") as table:
        return any(line.split()[2].endswith(":20FB") and line.split()[3] == "01" for line in list(table)[1:])


def start_once(command, env, settle_s, idle_s=0):
    """(ms to the first frame, Pss KiB, Rss KiB, wake-ups by thread over `idle_s`) of one start, memory read
    `settle_s` after the frame."""
    env = dict(env)
    env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop.debug=true"
    began = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    first_frame = None
    try:
        for line in process.stderr:
            found = RENDERED.search(line)
            if found and any(int(part) for part in found.groups()):
                first_frame = (time.monotonic() - began) * 1e3
                break
        if first_frame is None:
            raise RuntimeError(f"{command[0]} ended without a frame (exit {process.wait()})")
        # Keep reading, so a full pipe never stalls the program.
        drain = subprocess.Popen(["cat"], stdin=process.stderr, stdout=subprocess.DEVNULL)
        time.sleep(settle_s)
        memory = smaps_rollup(process.pid)
        if command[0] == APP[0] and not connected_to_relay():
            print(f"warning: the app was not connected to the relay {settle_s:.0f} s after its first frame")
        idle = {}
        if idle_s:
            before = wakeups(process.pid)
            time.sleep(idle_s)
            after = wakeups(process.pid)
            idle = {name: count - before.get(name, 0) for name, count in after.items()
                    if count - before.get(name, 0) > 0}
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    drain.wait()
    return first_frame, memory["Pss"], memory["Rss"], idle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--empty", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds from the first frame to the reading")
    parser.add_argument("--home", required=True, help="the app's home, kept between its starts")
    parser.add_argument("--label-and-button", action="store_true",
                        help="also start the empty window showing a label and a button: what any content costs")
    parser.add_argument("--idle", type=float, default=10.0,
                        help="seconds over which the wake-ups of an idle start are counted after the rounds")
    args = parser.parse_args()

    base = dict(os.environ, LANG="C.UTF-8")
    app_env = dict(base, HOME=args.home, XDG_CONFIG_HOME=os.path.join(args.home, ".config"))
    APP[:] = [args.app]
    programs = {"app": ([args.app], app_env), "empty window": ([args.empty], base)}
    if args.label_and_button:
        programs["label+button"] = ([args.empty, "--label-and-button"], base)
    # Not counted: the app registers with the relay, and both bring their files into the page cache.
    for command, env in programs.values():
        start_once(command, env, args.settle)

    results = {name: [] for name in programs}
    for round_no in range(args.rounds):
        # Alternated, and the order turned every round, so a drift of the machine touches both alike.
        turn = round_no % len(programs)
        order = list(programs)[turn:] + list(programs)[:turn]
        for name in order:
            command, env = programs[name]
            results[name].append(start_once(command, env, args.settle))

    print(f"Start to first frame and idle memory ({args.settle:.0f} s after the first frame), "
          f"{args.rounds} alternated starts each, medians")
    medians = {}
    for name, samples in results.items():
        frame, pss, rss = (statistics.median(column) for column in list(zip(*samples))[:3])
        medians[name] = (frame, pss, rss)
        print(f"  {name:<13} first frame {frame:7.1f} ms   Pss {pss / 1024:6.1f} MiB   Rss {rss / 1024:6.1f} MiB"
              f"   (first frames: {', '.join(f'{s[0]:.0f}' for s in samples)})")
    empty = medians["empty window"]
    for name, (frame, pss, rss) in medians.items():
        if name != "empty window":
            print(f"  ratio {name} / empty window: first frame {frame / empty[0]:.3f}   Pss {pss / empty[1]:.3f}"
                  f"   Rss {rss / empty[2]:.3f}")
    if args.idle:
        print(f"Wake-ups (context switches) per thread over {args.idle:.0f} s, idle on the first screen")
        for name, (command, env) in programs.items():
            idle = start_once(command, env, args.settle, args.idle)[3]
            listed = ", ".join(f"{thread} {count}" for thread, count in sorted(idle.items(), key=lambda i: -i[1]))
            print(f"  {name:<13} {sum(idle.values()):5d}   {listed}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
