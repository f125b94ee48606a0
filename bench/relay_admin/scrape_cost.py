#!/usr/bin/env python3
"""The cost of one /metrics scrape with many client connections open.

    bench/run-scrape-cost [build-dir] [connections]

Starts quill_relay with a local certificate, times 50 scrapes with nothing open, opens the given number of
TCP connections to the client port (from many loopback addresses, so the per-source limits stay out of the
way) and times 100 scrapes again. A scrape should cost the same either way: nothing on its path grows with
the connections.
"""
import http.client
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def start_relay(binary, certs, work):
    web_root = os.path.join(work, "web")
    os.makedirs(web_root, exist_ok=True)
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = [binary, "--port", "0", "--admin-listen", "127.0.0.1:0",
            "--cert", os.path.join(certs, "server.crt"), "--key", os.path.join(certs, "server.key"),
            "--db", os.path.join(work, "relay.db"), "--policy", os.path.join(source, "relay/config/policy.json"),
            "--web-root", web_root,
            "--max-handshakes", "60000", "--max-handshakes-per-source", "60000",
            "--max-handshakes-per-network", "60000",
            "--first-byte-timeout-ms", "600000", "--handshake-timeout-ms", "600000"]
    relay = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in relay.stderr:
        if '"listening"' in line:
            event = json.loads(line)
            return relay, event["port"], event["admin_port"]
    raise SystemExit("the relay did not start")


def scrape(admin, times):
    spent, body = [], b""
    for _ in range(times):
        began = time.perf_counter()
        connection = http.client.HTTPConnection("127.0.0.1", admin)
        connection.request("GET", "/metrics")
        body = connection.getresponse().read()
        connection.close()
        spent.append((time.perf_counter() - began) * 1000)
    return statistics.median(spent), body


def main():
    binary, certs, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    resource.setrlimit(resource.RLIMIT_NOFILE, (count + 4096, count + 4096))
    with tempfile.TemporaryDirectory() as work:
        relay, port, admin = start_relay(binary, certs, work)
        try:
            idle, _ = scrape(admin, 50)
            sockets = []
            for i in range(count):
                client = socket.socket()
                client.bind((f"127.0.{10 + i // 250}.{1 + i % 250}", 0))
                client.connect(("127.0.0.1", port))
                sockets.append(client)
            time.sleep(1)
            loaded, body = scrape(admin, 100)
            fds = [line for line in body.decode().splitlines() if line.startswith("process_open_fds")]
            print(f"/metrics median {idle:.2f} ms with nothing open, {loaded:.2f} ms with {count} connections "
                  f"open ({', '.join(fds)}; load average {open('/proc/loadavg').read().split()[0]})")
        finally:
            relay.terminate()
            relay.wait()


main()
