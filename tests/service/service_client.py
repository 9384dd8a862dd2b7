#!/usr/bin/env python3
"""Plain-JSON client of the service's local servers, for the tests.

Usage: service_client.py SOCKET [--uid UID] [--timeout SECONDS] < steps.json

steps.json is a JSON array of steps, run in order on one connection:
  {"send": {...}}     write the object as compact JSON, then read one reply
  {"raw": "text"}     write the text as it is (UTF-8), read nothing
  {"read": true}      read one message the service sends on its own
  {"reconnect": true} close the connection and open a new one
  {"ready": "path"}   create the file path (tells the test how far it got)
Prints a JSON array with one entry per "send" and "read" step: the message
read, or null when none came within the time-out or the service closed the
connection. With --uid the client drops to that account (when run as root)
before it connects. Exit code 0, or 2 when it cannot connect.
"""
import json
import os
import socket
import sys
import time


def connect(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    return sock


def read_reply(sock, pending, timeout):
    """One JSON object from the stream; returns (object or None, rest)."""
    decoder = json.JSONDecoder()
    deadline = time.monotonic() + timeout
    while True:
        text = pending.lstrip(b"\x00 \t\r\n").decode("utf-8", errors="replace")
        if text:
            try:
                obj, end = decoder.raw_decode(text)
                return obj, text[end:].encode("utf-8")
            except ValueError:
                pass
        left = deadline - time.monotonic()
        if left <= 0:
            return None, pending
        sock.settimeout(left)
        try:
            chunk = sock.recv(1 << 20)
        except socket.timeout:
            return None, pending
        except OSError:
            return None, pending
        if not chunk:
            return None, pending
        pending += chunk


def main():
    args = sys.argv[1:]
    path = args.pop(0)
    timeout = 60.0
    while args:
        flag = args.pop(0)
        if flag == "--uid":
            uid = int(args.pop(0))
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
        elif flag == "--timeout":
            timeout = float(args.pop(0))
    steps = json.load(sys.stdin)
    try:
        sock = connect(path)
    except OSError as error:
        print(f"cannot connect: {error}", file=sys.stderr)
        return 2
    replies = []
    pending = b""
    for step in steps:
        if "send" in step:
            data = json.dumps(step["send"], separators=(",", ":")).encode("utf-8")
            try:
                sock.sendall(data)
            except OSError:
                replies.append(None)
                continue
            reply, pending = read_reply(sock, pending, timeout)
            replies.append(reply)
        elif "read" in step:
            message, pending = read_reply(sock, pending, timeout)
            replies.append(message)
        elif "ready" in step:
            open(step["ready"], "w").close()
        elif "raw" in step:
            try:
                sock.sendall(step["raw"].encode("utf-8"))
            except OSError:
                pass
        elif "reconnect" in step:
            sock.close()
            sock = connect(path)
            pending = b""
    sock.close()
    json.dump(replies, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
