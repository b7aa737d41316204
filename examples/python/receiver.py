#!/usr/bin/env python3
"""Takes the orders the endpoint "sender" left for this endpoint, "receiver", and prints them.

    receiver.py BROKER_ADDRESS BROKER_PORT COUNT     e.g. receiver.py 127.0.0.1 23789 3

It waits (up to 20 s) for orders that have not come yet. From a build tree:
PYTHONPATH=build/python examples/python/receiver.py 127.0.0.1 23789 3
"""

import sys
import time

import qzkit


def take(endpoint, deadline):
    """The oldest order from the sender; the broker answers qzNoDataInQueue while there is none."""
    while True:
        try:
            return endpoint.receive(peer="sender")
        except qzkit.Error as e:
            if e.code != qzkit.qzNoDataInQueue or time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def main(address, port, count):
    deadline = time.monotonic() + 20
    with qzkit.Endpoint(address=address, port=port, name="receiver", mode="async") as endpoint:
        for _ in range(count):
            order = take(endpoint, deadline)
            line = order["lines.0"]
            print(f"receiver: {order['qz_message_id_param']} from {order['PeerName']}: "
                  f"{line['qty']} x {line['sku']} for {order['customer']}, {order['weight']} kg")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
    except qzkit.Error as e:
        sys.exit(f"receiver: {e}")
