#!/usr/bin/env python3
"""A peer of the IPC library written independently of it: its own Blowfish-CBC
(the cryptography package), Base64 and framing, over a plain AF_UNIX socket.

Used by the IPC tests to check the wire format from the outside and to play
clients that misbehave. Prints results on stdout, one per line; exit code 0
on success."""

import argparse
import base64
import json
import socket
import sys
import time

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:  # older releases keep it with the other algorithms
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes

OPEN, CLOSE = "[[[[[", "]]]]]"


def pack(text, key, iv):
    plain = text.encode("utf-16-le")
    plain += b"\x30" * ((8 - len(plain) % 8) % 8)
    enc = Cipher(Blowfish(key), modes.CBC(iv)).encryptor()
    return OPEN + base64.b64encode(enc.update(plain) + enc.finalize()).decode("ascii") + CLOSE


def decipher(frame, key, iv):
    body = frame[len(OPEN):-len(CLOSE)] if frame.endswith(CLOSE) else frame[len(OPEN):]
    data = base64.b64decode(body)
    dec = Cipher(Blowfish(key), modes.CBC(iv)).decryptor()
    return dec.update(data) + dec.finalize()


def unpack(frame, key, iv):
    plain = decipher(frame, key, iv)
    end, stripped = len(plain), 0
    while end > 0 and stripped < 7 and plain[end - 1] == 0x30:
        end, stripped = end - 1, stripped + 1
    return plain[: end - (end % 2)].decode("utf-16-le")


def next_unit(buf):
    """(unit, rest) for the first complete message in buf, or (None, buf)."""
    buf = buf.lstrip(b" \t\r\n\0")
    if not buf:
        return None, buf
    if buf.startswith(OPEN.encode()):
        end = buf.find(CLOSE.encode(), len(OPEN))
        return (None, buf) if end < 0 else (buf[: end + len(CLOSE)], buf[end + len(CLOSE):])
    depth, in_string, escape = 0, False, False
    for i, c in enumerate(buf):
        ch = chr(c)
        if in_string:
            if escape:
                escape = False
            elif ch == "\\":
                escape = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in "{[":
            depth += 1
        elif ch in "}]":
            depth -= 1
            if depth == 0:
                return buf[: i + 1], buf[i + 1:]
    return None, buf


class Peer:
    def __init__(self, args):
        self.args = args
        self.key = bytes.fromhex(args.key) if args.key else None
        self.iv = bytes.fromhex(args.iv) if args.iv else None
        self.buf = b""
        self.sock = None

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.args.timeout)
        self.sock.connect(self.args.socket)

    def wire(self, text):
        return (pack(text, self.key, self.iv) if self.args.packed else text).encode("utf-8")

    def read_message(self):
        while True:
            unit, rest = next_unit(self.buf)
            if unit is not None:
                self.buf = rest
                text = unit.decode("utf-8")
                return unpack(text, self.key, self.iv) if text.startswith(OPEN) else text
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed by the server")
            self.buf += chunk


def cmd_encode(peer):
    print(pack(sys.stdin.read(), peer.key, peer.iv))


def cmd_decode(peer):
    frame = sys.stdin.read().strip()
    print(json.dumps({"plainhex": decipher(frame, peer.key, peer.iv).hex(), "text": unpack(frame, peer.key, peer.iv)}))


def cmd_request(peer):
    """Sends each --json in turn (split in two writes with --split, all in one
    write with --together) and prints one reply per message."""
    peer.connect()
    wires = [peer.wire(text) for text in peer.args.json]
    if peer.args.together:
        peer.sock.sendall(b"".join(wires))
        wires = []
    for data in wires:
        if peer.args.split:
            half = len(data) // 2
            peer.sock.sendall(data[:half])
            time.sleep(0.3)
            peer.sock.sendall(data[half:])
        else:
            peer.sock.sendall(data)
        print(peer.read_message(), flush=True)
    for _ in range(len(peer.args.json) if peer.args.together else 0):
        print(peer.read_message(), flush=True)


def cmd_raw(peer):
    """Sends --data as raw bytes first, then the --json requests, printing replies."""
    peer.connect()
    peer.sock.sendall(peer.args.data.encode("utf-8"))
    for text in peer.args.json:
        peer.sock.sendall(peer.wire(text))
        print(peer.read_message(), flush=True)


def cmd_flood(peer):
    """Sends an unfinished message of --bytes bytes; success when the server
    drops the connection."""
    peer.connect()
    chunk = b"x" * 65536
    try:
        peer.sock.sendall(b'{"_REQUEST":"FLOOD","_DATA":"')
        sent = 0
        while sent < peer.args.bytes:
            peer.sock.sendall(chunk)
            sent += len(chunk)
        if peer.sock.recv(1) == b"":
            print("dropped")
            return 0
    except (BrokenPipeError, ConnectionResetError):
        print("dropped")
        return 0
    except socket.timeout:
        pass
    print("kept")
    return 1


def cmd_idle(peer):
    peer.connect()
    time.sleep(peer.args.seconds)
    print("idle done")


def cmd_partial(peer):
    peer.connect()
    peer.sock.sendall(peer.wire(peer.args.json[0])[:-3])
    peer.sock.close()
    print("partial sent")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["encode", "decode", "request", "raw", "flood", "idle", "partial"])
    parser.add_argument("--socket")
    parser.add_argument("--key")
    parser.add_argument("--iv")
    parser.add_argument("--packed", action="store_true")
    parser.add_argument("--split", action="store_true")
    parser.add_argument("--together", action="store_true")
    parser.add_argument("--json", action="append", default=[])
    parser.add_argument("--data", default="")
    parser.add_argument("--bytes", type=int, default=64 * 1024 * 1024)
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--timeout", type=float, default=20.0)
    args = parser.parse_args()
    peer = Peer(args)
    result = globals()["cmd_" + args.command](peer)
    return result or 0


if __name__ == "__main__":
    sys.exit(main())
