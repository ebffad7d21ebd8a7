#!/usr/bin/env python3
"""A client of the application-name service, as a program outside the suite would be.

proclabel_client.py FOLDER REQUEST_HEX...
Connects to FOLDER/jyapppipein and FOLDER/jyapppipeout (SOCK_SEQPACKET), sends each
request (hexadecimal bytes) as one message and prints each reply as one line of
hexadecimal bytes, or "timeout" when none came within two seconds.
"""
import socket
import sys


def main():
    folder = sys.argv[1]
    requests = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    requests.connect(folder + "/jyapppipein")
    replies = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    replies.connect(folder + "/jyapppipeout")
    replies.settimeout(2.0)
    for request in sys.argv[2:]:
        requests.send(bytes.fromhex(request))
        try:
            print(replies.recv(4096).hex(), flush=True)
        except socket.timeout:
            print("timeout", flush=True)
    requests.close()
    replies.close()


if __name__ == "__main__":
    main()
