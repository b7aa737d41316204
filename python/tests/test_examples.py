"""The Python examples, run as a user runs them, against a real broker."""

import os
import subprocess

import pytest


def example(name):
    path = os.path.join(os.environ.get("QZ_SOURCE_DIR", ""), "examples", "python", name)
    if not os.path.isfile(path):
        pytest.skip("QZ_SOURCE_DIR does not hold examples/python")
    return path


def run(python, name, broker, count):
    done = subprocess.run([python, example(name), "127.0.0.1", str(broker.port), str(count)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr + broker.log_text()
    return done.stdout.splitlines()


def test_the_sender_leaves_orders_that_the_receiver_takes_later(broker, python):
    assert run(python, "sender.py", broker, 3) == [f"sender: left order-{n} for receiver" for n in range(3)]
    lines = run(python, "receiver.py", broker, 3)
    assert [line.split(":")[1].strip() for line in lines] == [f"order-{n} from sender" for n in range(3)]
    assert lines[2].endswith("102 x bolt-m8 for ACME, 2.5 kg")


def test_the_receiver_waits_for_orders_sent_while_it_runs(broker, python):
    receiver = subprocess.Popen([python, example("receiver.py"), "127.0.0.1", str(broker.port), "2"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    run(python, "sender.py", broker, 2)
    output = receiver.communicate(timeout=60)[0]
    assert receiver.returncode == 0, output
    assert output.count("receiver: order-") == 2
