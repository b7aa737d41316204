#!/usr/bin/python3
"""Runs the endpoint examples against a real qzbroker on the loopback and checks what they print.

usage: run_examples.py QZBROKER SYNC_EXCHANGE ASYNC_MESSAGES

QZ_EXAMPLE_RUNNER, when set, is the program that runs the examples (wine for a Windows build).
"""
import os
import re
import select
import subprocess
import sys
import tempfile

SYNC_LINES = [
    "till sent order-1 to clerk: 12 bolts for Jones",
    "clerk received an order from Jones: 12 bolts",
    "clerk sent the receipt for order-1 to till: total 4.20",
    "till received the receipt: total 4.20",
    "till waits again: qzTimeout, still connected: yes",
]
ASYNC_LINES = [
    "plain send to the absent shop: qzPeerIsDisconnected",
    "warehouse left notice-1 for shop: 500 bolts",
    "warehouse left notice-2 for shop: 80 nuts",
    "warehouse left notice-3 for shop: 10 washers",
    "shop removes notice-3: qzSuccess",
    "shop looked at notice-1 from warehouse: 500 bolts",
    "shop took notice-1 from warehouse: 500 bolts",
    "shop took notice-2 from warehouse: 80 nuts",
    "no more notices: qzNoDataInQueue, still connected: yes",
]


def read_port(broker):
    """The TCP port of the broker's first listening line, waiting at most 10 s."""
    ready, _, _ = select.select([broker.stdout], [], [], 10)
    if not ready:
        raise RuntimeError("the broker printed no listening line")
    line = broker.stdout.readline()
    match = re.search(r"listening on tcp 127\.0\.0\.1:(\d+)", line)
    if not match:
        raise RuntimeError("unexpected broker line: %r" % line)
    return match.group(1)


def run_example(program, port, expected):
    runner = os.environ.get("QZ_EXAMPLE_RUNNER")
    command = ([runner] if runner else []) + [program, "127.0.0.1", port]
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    lines = [line.rstrip("\r") for line in result.stdout.splitlines()]
    if result.returncode != 0 or lines != expected:
        print("%s exited with %d and printed:\n%s%s" % (program, result.returncode, result.stdout, result.stderr))
        return False
    return True


def main():
    broker_program, sync_program, async_program = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, QZ_PIPE_DIR=os.path.join(scratch, "pipes"))
        broker = subprocess.Popen(
            [broker_program, "--port", "0", "--pipe", "off", "--db", os.path.join(scratch, "broker.db"),
             "--log-file", os.path.join(scratch, "broker.log")],
            stdout=subprocess.PIPE, text=True, cwd=scratch, env=env)
        try:
            port = read_port(broker)
            ok = run_example(sync_program, port, SYNC_LINES)
            ok = run_example(async_program, port, ASYNC_LINES) and ok
        finally:
            broker.terminate()
            try:
                broker.wait(timeout=10)
            except subprocess.TimeoutExpired:
                broker.kill()
                broker.wait()
        if broker.returncode != 0:
            print("the broker exited with %d" % broker.returncode)
            ok = False
        if not ok:
            with open(os.path.join(scratch, "broker.log")) as log:
                print(log.read())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
