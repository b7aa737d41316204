"""Fixtures of the qzkit tests: the kit's programs, and a real qzbroker on a free loopback port."""

import os
import subprocess
import sys
import time

import pytest


def program(variable):
    """The path of a program the build names in the environment; skips, saying why, without it."""
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.skip(f"{variable} does not name a built program (tools or examples not built)")
    return path


class Broker:
    """qzbroker with its database, log and pipe folder in a scratch directory."""

    def __init__(self, directory, extra_args=(), ready="tcp"):
        self.directory = directory
        self.pipe_dir = os.path.join(directory, "pipes")
        self.log = os.path.join(directory, "broker.log")
        env = dict(os.environ, QZ_PIPE_DIR=self.pipe_dir)
        self.process = subprocess.Popen(
            [program("QZ_QZBROKER_PROGRAM"), "--port", "0", "--db", os.path.join(directory, "broker.db"),
             "--log-file", self.log, "--log-level", "debug", *extra_args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
        # "qzbroker: listening on SERVICE 127.0.0.1:PORT", one line per service, tcp first.
        self.ports = {}
        deadline = time.monotonic() + 20
        while ready not in self.ports and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            if line.startswith("qzbroker: listening on ") and ":" in line[23:]:
                service, where = line[23:].split()
                self.ports[service] = int(where.rsplit(":", 1)[1]) if service != "pipe" else where
        if ready not in self.ports:
            self.stop()
            raise RuntimeError("qzbroker did not start: " + self.log_text())
        self.port = self.ports["tcp"]

    def log_text(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


@pytest.fixture
def broker(tmp_path, monkeypatch):
    b = Broker(str(tmp_path))
    # The kit's pipe client looks for the broker's pipe in the same folder.
    monkeypatch.setenv("QZ_PIPE_DIR", b.pipe_dir)
    yield b
    b.stop()


@pytest.fixture
def python():
    """The interpreter that runs the tests, for the example scripts."""
    return sys.executable
