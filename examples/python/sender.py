#!/usr/bin/env python3
"""Leaves orders for the endpoint "receiver": an asynchronous endpoint whose messages the broker
keeps until the receiver takes them, even when it is not connected yet.

    sender.py BROKER_ADDRESS BROKER_PORT COUNT       e.g. sender.py 127.0.0.1 23789 3

From a build tree: PYTHONPATH=build/python examples/python/sender.py 127.0.0.1 23789 3
"""

import datetime
import sys

import qzkit


def main(address, port, count):
    with qzkit.Endpoint(address=address, port=port, name="sender", mode="async") as endpoint:
        for n in range(count):
            order = qzkit.Frame({"customer": "ACME", "created": datetime.datetime.now().replace(microsecond=0)})
            order["lines.0.sku"] = "bolt-m8"          # dotted paths create the levels
            order["lines.0.qty"] = 100 + n
            order["weight"] = qzkit.Float(2.5)        # a single-precision Float slot
            order["ArrayOfPeerName"] = ""             # asks which peers the message reached
            endpoint.send(order, peer="receiver", store=True, message_id=f"order-{n}")
            print(f"sender: left order-{n} for {', '.join(order['ArrayOfPeerName'])}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
    except qzkit.Error as e:
        sys.exit(f"sender: {e}")
