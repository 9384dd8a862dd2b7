#!/usr/bin/env python3
"""An HTTPS feed server on 127.0.0.1 for the self-updater's tests and demos.

Serves the files of --root over HTTPS with the certificate --cert/--key.
A file "<name>.status" beside "<name>" makes the answer for <name> use that
status (its first line, e.g. "404 Not Found") with the file as the body.
A file "<name>.endless" beside "<name>" makes the answer an endless body
(the file's bytes repeated, no length, until the client goes); a file
"<name>.length" holding a number N makes it a body of N bytes (the file's
bytes repeated, announced with Content-Length N).
Every request is appended to --requests as "METHOD PATH" lines, every tunnel
of the proxy as "CONNECT host:port".

With --proxy-port-file it also runs an HTTP proxy on 127.0.0.1 that tunnels
CONNECT requests to 127.0.0.1 only; with --proxy-user/--proxy-password it
demands those Basic credentials (407 otherwise). With --proxy-only the HTTPS
server drops every connection that does not come through that proxy, as a
server reachable only through a proxy.

The chosen ports are written to --port-file (and --proxy-port-file) once the
servers listen. Runs until killed.
"""
import argparse
import base64
import http.server
import os
import select
import socket
import socketserver
import ssl
import threading


def make_handler(root, requests_log):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(requests_log, "a") as log:
                log.write("GET %s\n" % self.path)
            name = os.path.normpath(self.path.split("?")[0]).lstrip("/")
            path = os.path.join(root, name)
            if name.startswith("..") or not os.path.isfile(path):
                return self.answer("404 Not Found", b"not found\n")
            status = "200 OK"
            if os.path.isfile(path + ".status"):
                with open(path + ".status") as f:
                    status = f.readline().strip()
            with open(path, "rb") as f:
                body = f.read()
            if os.path.isfile(path + ".endless"):
                return self.stream(status, body, None)
            if os.path.isfile(path + ".length"):
                with open(path + ".length") as f:
                    return self.stream(status, body, int(f.read().strip()))
            self.answer(status, body)

        def stream(self, status, unit, length):
            code, _, reason = status.partition(" ")
            self.send_response(int(code), reason or None)
            if length is not None:
                self.send_header("Content-Length", str(length))
            self.send_header("Connection", "close")
            self.end_headers()
            unit = (unit or b"x") * max(1, 65536 // max(1, len(unit or b"x")))
            sent = 0
            try:
                while length is None or sent < length:
                    part = unit if length is None else unit[:length - sent]
                    self.wfile.write(part)
                    sent += len(part)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass

        def answer(self, status, body):
            code, _, reason = status.partition(" ")
            self.send_response(int(code), reason or None)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

    return Handler


class ProxyHandler(socketserver.StreamRequestHandler):
    credentials = None
    requests_log = None
    tunnel_ports = set()  # local ports of the tunnels' upstream connections

    def handle(self):
        # Requests on one connection until a tunnel is made: a client answers
        # a 407 on the same connection.
        buffer = b""
        while True:
            while b"\r\n\r\n" not in buffer:
                chunk = self.connection.recv(4096)
                if not chunk:
                    return
                buffer += chunk
            head, _, buffer = buffer.partition(b"\r\n\r\n")
            lines = head.split(b"\r\n")
            method, target = lines[0].split(b" ")[:2]
            headers = {}
            for line in lines[1:]:
                if b":" in line:
                    key, _, value = line.partition(b":")
                    headers[key.strip().lower()] = value.strip()
            if self.credentials is not None:
                expected = b"Basic " + base64.b64encode(self.credentials)
                if headers.get(b"proxy-authorization") != expected:
                    self.connection.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                            b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                                            b"Content-Length: 0\r\n\r\n")
                    continue
            host, _, port = target.partition(b":")
            if method != b"CONNECT" or host != b"127.0.0.1":
                self.connection.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            with open(self.requests_log, "a") as log:
                log.write("CONNECT %s\n" % target.decode())
            self.tunnel(int(port), buffer)
            return

    def tunnel(self, port, pending):
        upstream = socket.create_connection(("127.0.0.1", port))
        ProxyHandler.tunnel_ports.add(upstream.getsockname()[1])
        self.connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if pending:
            upstream.sendall(pending)
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    return
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()


class ThreadingServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def write_port(path, port):
    with open(path + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.rename(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--requests", required=True)
    parser.add_argument("--proxy-port-file")
    parser.add_argument("--proxy-user")
    parser.add_argument("--proxy-password")
    parser.add_argument("--proxy-only", action="store_true")
    args = parser.parse_args()

    class FeedServer(http.server.ThreadingHTTPServer):
        def verify_request(self, request, client_address):
            return not args.proxy_only or client_address[1] in ProxyHandler.tunnel_ports

    server = FeedServer(("127.0.0.1", args.port), make_handler(args.root, args.requests))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    if args.proxy_port_file:
        if args.proxy_user is not None:
            ProxyHandler.credentials = ("%s:%s" % (args.proxy_user, args.proxy_password or "")).encode()
        ProxyHandler.requests_log = args.requests
        proxy = ThreadingServer(("127.0.0.1", 0), ProxyHandler)
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        write_port(args.proxy_port_file, proxy.server_address[1])
    write_port(args.port_file, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
