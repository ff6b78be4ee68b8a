#!/usr/bin/env python3
"""Serves one file slowly over loopback, so that a test can act while the
launcher's download is still running.

    slow_server.py FILE SECONDS PORT_FILE

Any GET answers 200 with the whole file, spread evenly over SECONDS. The
chosen port is written to PORT_FILE once the server listens.
"""
import http.server
import os
import socketserver
import sys
import time

path, seconds, port_file = sys.argv[1], float(sys.argv[2]), sys.argv[3]
with open(path, "rb") as f:
    body = f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/zip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        steps = 40
        chunk = max(1, (len(body) + steps - 1) // steps)
        try:
            for i in range(0, len(body), chunk):
                self.wfile.write(body[i:i + chunk])
                self.wfile.flush()
                time.sleep(seconds / steps)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
tmp = port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.replace(tmp, port_file)
server.serve_forever()
