"""Endpoints from Python through a real qzbroker: with each other, with the C++ kit's
echo_service example, in both modes, with stored messages and threads."""

import datetime
import socket
import subprocess
import threading
import time

import pytest

import qzkit
from conftest import Broker, program

CHANNELS = ["tcp", "pipe"]


def endpoint(broker, channel="tcp", **kwargs):
    where = dict(address="127.0.0.1", port=broker.port) if channel == "tcp" else dict(address=".", port="Default^Broker^QZ")
    kwargs.setdefault("timeout_ms", 5000)
    return qzkit.Endpoint(channel=channel, **where, **kwargs)


def sample_frame():
    return qzkit.Frame({
        "customer": "ACME", "order_id": 4711, "amount": 12345.678, "express": True,
        "created": datetime.datetime(2026, 12, 21, 7, 5), "code": qzkit.Byte(200), "qty": qzkit.Short(-5),
        "weight": qzkit.Float(12.5), "blob": bytes(range(256)), "lines": list(range(1, 11)),
        "address": {"street": "12 Harbour Road", "city": "Portsmouth"},
    })


def take(ep, **kwargs):
    """An asynchronous receive, retried while the broker has nothing yet (bounded)."""
    deadline = time.monotonic() + 20
    while True:
        try:
            return ep.receive(**kwargs)
        except qzkit.Error as e:
            if e.name != "qzNoDataInQueue" or time.monotonic() > deadline:
                raise
            time.sleep(0.02)


@pytest.mark.parametrize("channel", CHANNELS)
def test_two_synchronous_endpoints_exchange_frames(broker, channel):
    with endpoint(broker, channel, name="till", peer="clerk") as till, \
            endpoint(broker, channel, name="clerk", peer="till") as clerk:
        assert till.connected and till.mode == "sync" and till.channel == channel
        order = sample_frame()
        till.send(order, message_id="o-1")
        assert order["qz_message_id_param"] == "o-1"  # Send writes the identifier into the frame
        got = clerk.receive()
        assert got.to_dict() == order.to_dict()
        clerk.send({"receipt": "o-1", "total": 3})
        assert till.receive()["receipt"] == "o-1"
    assert not till.connected


def test_asynchronous_messages_are_stored_for_an_absent_peer(broker):
    with endpoint(broker, name="warehouse", mode="async") as warehouse:
        for i in range(3):
            notice = qzkit.Frame({"item": f"bolt-{i}", "count": i, "ArrayOfPeerName": ""})
            warehouse.send(notice, peer="shop", store=True, message_id=f"n-{i}")
            assert notice["ArrayOfPeerName"] == ["shop"]
    with endpoint(broker, name="shop", mode="async") as shop:
        looked = shop.receive(peer="ware*", leave=True)
        assert (looked["item"], looked["PeerName"]) == ("bolt-0", "warehouse")
        shop.remove(peer="warehouse", message_id="n-1")
        taken = [shop.receive(peer="ware*")["item"] for _ in range(2)]
        assert taken == ["bolt-0", "bolt-2"]
        with pytest.raises(qzkit.Error) as raised:
            shop.receive(peer="ware*")
        assert raised.value.code == qzkit.qzNoDataInQueue


def echo_service(broker, name, mode, peer, count):
    service = subprocess.Popen(
        [program("QZ_ECHO_SERVICE_PROGRAM"), "127.0.0.1", str(broker.port), name, mode, peer, str(count)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert service.stdout.readline().strip() == "echo_service: ready", broker.log_text()
    return service


def finished(service):
    output = service.communicate(timeout=60)[0]
    assert service.returncode == 0, output
    return output


def without_echo_slots(frame):
    plain = frame.to_dict()
    for name in ("echoes", "PeerName", "qz_message_id_param"):
        plain.pop(name, None)
    return plain


def test_a_python_endpoint_and_the_cpp_kit_exchange_synchronously(broker, tmp_path):
    service = echo_service(broker, "echo", "sync", "pyclient", 2)
    (tmp_path / "note.txt").write_bytes(b"carried along")
    with endpoint(broker, name="pyclient", peer="echo") as client:
        for i in range(2):
            sent = sample_frame()
            sent["n"] = i
            sent["file"] = qzkit.FileRef(tmp_path / "note.txt")
            client.send(sent)
            received = tmp_path / f"received-{i}"
            received.mkdir()
            answer = client.receive(timeout_ms=20000, file_directory=received)
            assert answer["echoes"] == i + 1
            ref = answer["file"]
            assert ref.name == "note.txt" and open(ref, "rb").read() == b"carried along"
            del sent["file"], answer["file"]
            assert without_echo_slots(answer) == sent.to_dict()
    finished(service)


def test_stored_messages_reach_the_cpp_kit_and_come_back_stored(broker):
    with endpoint(broker, name="pyasync", mode="async") as client:
        # The service is not there yet: the broker keeps the messages.
        for i in range(3):
            message = sample_frame()
            message["n"] = i
            client.send(message, peer="echo", store=True, message_id=f"m-{i}")
    service = echo_service(broker, "echo", "async", "py*", 3)
    finished(service)
    with endpoint(broker, name="pyasync", mode="async") as client:
        answers = [take(client, peer="echo") for _ in range(3)]
    assert [a["n"] for a in answers] == [0, 1, 2]
    assert [a["qz_message_id_param"] for a in answers] == ["m-0", "m-1", "m-2"]
    assert all(a["PeerName"] == "echo" and a["echoes"] == i + 1 for i, a in enumerate(answers))
    assert without_echo_slots(answers[0]) == dict(sample_frame().to_dict(), n=0)


def test_a_thread_receives_while_another_sends(broker):
    count = 20
    received, failures = [], []
    with endpoint(broker, name="listener", peer="talker", timeout_ms=20000) as listener, \
            endpoint(broker, name="talker", peer="listener") as talker:

        def listen():
            try:
                for _ in range(count):
                    received.append(listener.receive())
            except qzkit.Error as e:  # reported by the main thread
                failures.append(e)

        thread = threading.Thread(target=listen)
        thread.start()
        # The listener waits inside the kit without the GIL, so this thread runs meanwhile.
        for i in range(count):
            talker.send({"i": i})
        thread.join(timeout=60)
        assert not thread.is_alive()
    # The frames made on the listener's thread live on, and go, on this one.
    assert failures == [] and [f["i"] for f in received] == list(range(count))
    received.clear()


def test_one_endpoint_shared_by_threads_takes_turns(broker):
    with endpoint(broker, name="shared", peer="sink") as shared, endpoint(broker, name="sink", peer="shared") as sink:
        threads = [threading.Thread(target=lambda k=k: [shared.send({"k": k, "j": j}) for j in range(10)]) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        got = sorted((f["k"], f["j"]) for f in (sink.receive() for _ in range(40)))
    assert got == [(k, j) for k in range(4) for j in range(10)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_failures_raise_with_the_kits_codes_and_texts(broker):
    ep = endpoint(broker, name="lonely", peer="nobody")
    with pytest.raises(qzkit.Error) as raised:
        ep.send({"a": 1})
    assert raised.value.name == "qzNotConnected"
    ep.open()
    with pytest.raises(qzkit.Error) as raised:
        ep.receive(timeout_ms=200)
    assert raised.value.name == "qzTimeout" and ep.connected
    for call in (lambda: ep.send({"a": 1}, peer="other"), lambda: ep.send({"a": 1}, store=True),
                 lambda: ep.receive(leave=True)):
        with pytest.raises(qzkit.Error) as raised:
            call()
        assert raised.value.name == "qzModeIsNotAsync"
    with pytest.raises(qzkit.Error) as raised:
        endpoint(broker, name="lonely", peer="nobody").open()
    assert raised.value.name == "qzConnectionAlreadyExists"
    ep.close()

    closed = qzkit.Endpoint(address="127.0.0.1", port=free_port(), name="a", peer="b", timeout_ms=2000)
    with pytest.raises(qzkit.Error) as raised:
        closed.open()
    assert raised.value.name == "qzBrokerNotResponding" and not closed.connected


def test_an_endpoint_over_http_exchanges_with_one_over_tcp(tmp_path):
    web = Broker(str(tmp_path), ["--http", "--http-port", "0"], ready="http")
    try:
        with qzkit.Endpoint(channel="http", address="127.0.0.1", port=web.ports["http"], name="alice",
                            peer="bob") as alice, endpoint(web, name="bob", peer="alice") as bob:
            # Each HTTP exchange delivers a frame and answers with the oldest one waiting.
            alice.send({"n": 1})
            assert alice.receive()["1*a$resp"] == qzkit.qzNoDataInQueue
            assert bob.receive()["n"] == 1
            bob.send({"answer": 2})
            # A synchronous send has no reply: the answer is asked for until the broker has it.
            deadline = time.monotonic() + 20
            while True:
                alice.send({})
                reply = alice.receive()
                if "answer" in reply or time.monotonic() > deadline:
                    break
                assert reply["1*a$resp"] == qzkit.qzNoDataInQueue
                time.sleep(0.02)
            assert reply["answer"] == 2
    finally:
        web.stop()


def test_the_password_reaches_the_brokers_check(tmp_path):

    users = tmp_path / "users"
    subprocess.run([program("QZ_QZBROKER_PROGRAM"), "passwd", "--credentials", str(users), "--user", "alice",
                    "--iterations", "1000"], input="s3cret wörd\n", text=True, check=True, timeout=60)
    guarded = Broker(str(tmp_path), ["--credentials", str(users)])
    try:
        with pytest.raises(qzkit.Error) as raised:
            endpoint(guarded, name="alice", mode="async", password="wrong").open()
        assert raised.value.name == "qzInvalidPassword"
        with endpoint(guarded, name="alice", mode="async", password="s3cret wörd") as alice:
            assert alice.connected
    finally:
        guarded.stop()
    assert "s3cret" not in guarded.log_text()


# (parameters, code name) of endpoints the kit refuses to make.
REFUSED = [
    (dict(name="my_app"), "qzBadEndpointName"),
    (dict(name="12345"), "qzBadEndpointName"),
    (dict(name="a", peer="b*"), "qzBadPeerName"),
    (dict(name="a", mode=2), "qzBadMode"),
    (dict(name="a", channel="carrier-pigeon"), "qzChannelInvalid"),
    (dict(name="a", channel="tcp", proxy_address="127.0.0.1"), "qzInvalidProtocol"),
]


@pytest.mark.parametrize("kwargs,code_name", REFUSED)
def test_refused_parameters_raise_at_construction(kwargs, code_name):
    with pytest.raises(qzkit.Error) as raised:
        qzkit.Endpoint(address="127.0.0.1", port=1, **kwargs)
    assert raised.value.name == code_name


def test_tls_keywords_reach_the_kit():
    """A TLS endpoint on a port that answers in plain text is refused by what it reads there."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]

        def greet():
            conn, _ = listener.accept()
            with conn:
                conn.sendall(b"220 plain text here\r\n")
                conn.recv(1024)

        t = threading.Thread(target=greet)
        t.start()
        ep = qzkit.Endpoint(address="127.0.0.1", port=port, name="a", peer="b", timeout_ms=20000, tls=True,
                            tls_server_name="localhost")
        with pytest.raises(qzkit.Error) as raised:
            ep.open()
        t.join(10)
    assert raised.value.name == "qzInvalidProtocol"
    assert "plaintext peer" in str(raised.value)
