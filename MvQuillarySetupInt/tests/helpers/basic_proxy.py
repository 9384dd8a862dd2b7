#!/usr/bin/env python3
"""A proxy stand-in on 127.0.0.1 for the proxy credential tests.

basic_proxy.py PORTFILE LOGFILE MODE [USER PASSWORD]

It never forwards: every request (HEAD, GET, CONNECT) is answered by the
proxy itself and appended to LOGFILE as one JSON line. MODE:
  basic   407 with "Proxy-Authenticate: Basic" unless the request carries
          Basic credentials USER:PASSWORD, then 200
  status:N  always N
  offer:S   407 offering only scheme S
"""
import base64
import http.server
import json
import socketserver
import sys

port_file, log_file, mode = sys.argv[1:4]
user, password = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else ("", "")
expected = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        auth = self.headers.get("Proxy-Authorization", "")
        with open(log_file, "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path, "auth": auth}) + "\n")
        if mode.startswith("status:"):
            code, offer = int(mode[7:]), None
        elif mode.startswith("offer:"):
            code, offer = 407, mode[6:]
        else:
            code, offer = (200, None) if auth == expected else (407, "Basic realm=\"proxy\"")
        self.send_response(code)
        if code == 407:
            self.send_header("Proxy-Authenticate", offer)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_HEAD = do_GET = do_CONNECT = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
