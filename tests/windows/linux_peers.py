"""Runs a Windows test program under Wine with the Linux-side servers its tests talk to.

Usage: /usr/bin/python3 linux_peers.py COMMAND...

A program under Wine cannot start Linux programs, so this starts them beside it on free
loopback ports: tinyproxy (an HTTP proxy) and the mail sink (aiosmtpd, smtp_sink.py). Their
ports go to the program in QZ_TEST_PROXY_PORT and QZ_TEST_MAIL_PORT, the sink's folder in
QZ_TEST_MAIL_DIR (as a Windows path). Both are stopped when the program ends; the exit status
is the program's. A server that is not installed is left out, and the tests that need it say so.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TINYPROXY = "/usr/bin/tinyproxy"
PYTHON = "/usr/bin/python3"  # the one with aiosmtpd from Debian
SINK = os.path.join(HERE, "..", "qzlink", "smtp", "smtp_sink.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def windows_path(path):
    """Wine's drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def start_proxy(folder, env, servers):
    if not os.access(TINYPROXY, os.X_OK):
        return
    port = free_port()
    conf = os.path.join(folder, "tinyproxy.conf")
    with open(conf, "w") as f:
        f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 8\n"
                "LogFile \"%s/tinyproxy.log\"\nLogLevel Info\n" % (port, folder))
    servers.append(subprocess.Popen([TINYPROXY, "-d", "-c", conf]))
    if not wait_for(lambda: accepts(port)):
        sys.exit("tinyproxy does not listen")
    env["QZ_TEST_PROXY_PORT"] = str(port)


def start_mail_sink(folder, env, servers):
    mail = os.path.join(folder, "mail")
    os.mkdir(mail)
    servers.append(subprocess.Popen([PYTHON, SINK, mail]))
    port_file = os.path.join(mail, "port")
    if not wait_for(lambda: os.path.exists(port_file)):
        sys.exit("the mail sink did not start")
    with open(port_file) as f:
        env["QZ_TEST_MAIL_PORT"] = f.read().strip()
    env["QZ_TEST_MAIL_DIR"] = windows_path(mail)


def main():
    folder = tempfile.mkdtemp(prefix="qz-linux-peers-")
    servers = []
    env = dict(os.environ)
    try:
        start_proxy(folder, env, servers)
        start_mail_sink(folder, env, servers)
        return subprocess.call(sys.argv[1:], env=env)
    finally:
        for server in servers:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
