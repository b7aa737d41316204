"""Reads a delivered message with Python's email package.

Usage: /usr/bin/python3 read_mail.py MESSAGE ATTACHMENT_OUT

Prints a JSON object with the message's headers and its parts (content type, file name, the
text of a text part with its line ends as LF) and writes the decoded bytes of the first
attachment to ATTACHMENT_OUT.
"""
import email
import email.policy
import json
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    out = {name: message.get(name) for name in
           ("From", "To", "Subject", "Date", "X-Mailer", "X-Accept-Language", "MIME-Version",
            "Content-Disposition")}
    out["content_type"] = message.get_content_type()
    out["boundary"] = message.get_boundary()
    out["defects"] = [type(d).__name__ for d in message.defects]
    parts = []
    written = False
    for part in message.get_payload():
        info = {"content_type": part.get_content_type(), "filename": part.get_filename(),
                "encoding": part.get("Content-Transfer-Encoding")}
        payload = part.get_payload(decode=True)
        if part.get_content_type() == "text/plain":
            info["text"] = payload.decode("latin-1").replace("\r\n", "\n")
        elif not written:
            with open(sys.argv[2], "wb") as f:
                f.write(payload)
            written = True
        info["defects"] = [type(d).__name__ for d in part.defects]
        parts.append(info)
    out["parts"] = parts
    print(json.dumps(out))


if __name__ == "__main__":
    main()
