#!/usr/bin/env python3
"""An HTTP proxy for tests: tunnels CONNECT requests that carry the right
Basic Proxy-Authorization and answers every other one 407. Listens on
127.0.0.1 (any free port, written to --port-file) and logs one line per
request to --log: "refused" or "tunnel <user>"."""
import argparse, base64, socket, threading

def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

def serve(conn, args, lock):
    conn.settimeout(30)
    head = b""
    while b"\r\n\r\n" not in head and len(head) < 65536:
        part = conn.recv(4096)
        if not part:
            conn.close()
            return
        head += part
    lines = head.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
    method, target = lines[0].split(" ")[0:2]
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    expected = "Basic " + base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
    if method != "CONNECT" or headers.get("proxy-authorization") != expected:
        with lock, open(args.log, "a") as log:
            log.write("refused\n")
        conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                     b"Content-Length: 0\r\nConnection: close\r\n\r\n")
        conn.close()
        return
    host, _, port = target.rpartition(":")
    upstream = socket.create_connection((host, int(port)), timeout=30)
    with lock, open(args.log, "a") as log:
        log.write(f"tunnel {args.user}\n")
    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(upstream, conn), daemon=True).start()
    pipe(conn, upstream)

def main():
    parser = argparse.ArgumentParser()
    for name in ("--port-file", "--log", "--user", "--password"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    lock = threading.Lock()
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    import os
    os.rename(args.port_file + ".tmp", args.port_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args, lock), daemon=True).start()

main()
