"""A real mail server for the SMTP transport tests: aiosmtpd on a free port of 127.0.0.1.

Usage: /usr/bin/python3 smtp_sink.py FOLDER [CERT KEY]

With a certificate and its key, the server offers STARTTLS (and does not require it).

Each accepted message is written to FOLDER/mail-N.eml (the data as received, transparency
removed), its envelope to FOLDER/mail-N.json (HELO name, sender, recipients), what Python's
email package reads in it to FOLDER/mail-N.parsed.json and its first attachment to
FOLDER/mail-N.attachment; the .eml comes last, so the others are there once it is. The port is
written to FOLDER/port once the server listens. SIGTERM stops the server.
"""
import asyncio
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP

from read_mail import describe


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "mail-%d" % self.count)
        parsed, attachment = describe(envelope.original_content)
        write_atomically(base + ".parsed.json", json.dumps(parsed).encode())
        write_atomically(base + ".attachment", attachment or b"")
        facts = {"helo": session.host_name, "from": envelope.mail_from, "to": envelope.rcpt_tos,
                 "tls": session.ssl is not None}
        write_atomically(base + ".json", json.dumps(facts).encode())
        write_atomically(base + ".eml", envelope.original_content)
        return "250 Message accepted for delivery"


def main():
    folder = sys.argv[1]
    tls = None
    if len(sys.argv) > 3:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(sys.argv[2], sys.argv[3])
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    sink = Sink(folder)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(sink, hostname="sink.test", tls_context=tls, loop=loop), "127.0.0.1", 0))
    port = server.sockets[0].getsockname()[1]
    write_atomically(os.path.join(folder, "port"), str(port).encode())
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.run_forever()
    server.close()
    loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()
