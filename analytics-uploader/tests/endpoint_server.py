#!/usr/bin/env python3
"""An HTTPS stand-in of the analytics endpoint on 127.0.0.1 for the
uploader's tests and benchmark.

Accepts POST requests over HTTPS (--cert is the server's certificate chain,
--key its key) and records each request to --log as one record:

    <status> <body length> <path> <content type>\\n<body bytes>\\n

where <status> is what the server answered ("stall" and "endless" for those
behaviours). What it answers is read from --control before each request
(missing or empty: "200"):

    <code>          answer with that status, e.g. "500" or "201"
    refuse <n>      answer 500 to the next n requests, then 200
    stall           read the request, then never answer (keep the connection)
    endless         answer 200 with a body that never ends

The chosen port goes to --port-file once the server listens. Runs until
killed. Connections are kept alive (HTTP/1.1).
"""
import argparse
import http.server
import os
import socket
import socketserver
import ssl
import threading
import time

lock = threading.Lock()
refused = {"left": None}


def behaviour(control):
    try:
        with open(control) as f:
            text = f.read().strip()
    except OSError:
        text = ""
    if text.startswith("refuse"):
        with lock:
            if refused["left"] is None:
                refused["left"] = int(text.split()[1])
            if refused["left"] > 0:
                refused["left"] -= 1
                return "500"
        return "200"
    return text or "200"


def make_handler(log_path, control):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def setup(self):
            super().setup()
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = b""
            while len(body) < length:
                chunk = self.rfile.read(length - len(body))
                if not chunk:
                    break
                body += chunk
            answer = behaviour(control)
            kind = (self.headers.get("Content-Type") or "-").replace("\n", " ")
            with lock, open(log_path, "ab") as log:
                log.write(b"%s %d %s %s\n" % (answer.encode(), len(body), self.path.encode(), kind.encode()))
                log.write(body + b"\n")
            if answer == "stall":
                time.sleep(3600)
                return
            if answer == "endless":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n")
                block = b"x" * 65536
                try:
                    while True:
                        self.wfile.write(block)
                except OSError:
                    pass
                self.close_connection = True
                return
            reply = b"ok\n"
            self.wfile.write(b"HTTP/1.1 %s Answer\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s"
                             % (answer.encode(), len(reply), reply))

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--control", required=True)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), make_handler(args.log, args.control))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    temp = args.port_file + ".tmp"
    with open(temp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(temp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
