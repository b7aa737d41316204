"""Reads a delivered message with Python's email package, for the mail sink (smtp_sink.py).

describe() gives the message's headers and its parts (content type, file name, the text of a
text part with its line ends as LF) and the decoded bytes of its first attachment.
"""
import email
import email.policy


def describe(data):
    """The JSON-ready description of a message's bytes, and its first attachment's bytes."""
    message = email.message_from_bytes(data, policy=email.policy.compat32)
    out = {name: message.get(name) for name in
           ("From", "To", "Subject", "Date", "X-Mailer", "X-Accept-Language", "MIME-Version",
            "Content-Disposition")}
    out["content_type"] = message.get_content_type()
    out["boundary"] = message.get_boundary()
    out["defects"] = [type(d).__name__ for d in message.defects]
    parts = []
    attachment = None
    for part in message.get_payload():
        info = {"content_type": part.get_content_type(), "filename": part.get_filename(),
                "encoding": part.get("Content-Transfer-Encoding")}
        payload = part.get_payload(decode=True)
        if part.get_content_type() == "text/plain":
            info["text"] = payload.decode("latin-1").replace("\r\n", "\n")
        elif attachment is None:
            attachment = payload
        info["defects"] = [type(d).__name__ for d in part.defects]
        parts.append(info)
    out["parts"] = parts
    return out, attachment

