#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 that asks for basic credentials (user "alice",
password "secret", realm "quillary-proxy") and then forwards GET requests to
127.0.0.1 only. Prints its port on the first line and logs each request's
address and Proxy-Authorization header to a file."""
import base64, http.server, sys, urllib.parse, urllib.request

log = sys.argv[1]
expected = "Basic " + base64.b64encode(b"alice:secret").decode()

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        auth = self.headers.get("Proxy-Authorization", "-")
        with open(log, "a") as f:
            f.write("%s %s\n" % (self.path, auth))
        if auth != expected:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="quillary-proxy"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        target = urllib.parse.urlsplit(self.path)
        if target.hostname != "127.0.0.1":
            self.send_response(403)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-authorization", "proxy-connection", "host")}
        try:
            with urllib.request.urlopen(urllib.request.Request(self.path, headers=headers), timeout=20) as r:
                body, status, kind = r.read(), r.status, r.headers.get("Content-Type", "text/html")
        except urllib.error.HTTPError as e:
            body, status, kind = e.read(), e.code, "text/html"
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
