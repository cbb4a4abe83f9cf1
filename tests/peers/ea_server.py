#!/usr/bin/python3
"""An enterprise address-book server for the download tests: TLS line server on loopback.

    ea_server.py CERT KEY SCENARIO_FILE RECORD_DIR

Listens on a free 127.0.0.1 port, prints it on the first line of stdout and serves every
connection with the scenario that SCENARIO_FILE holds at the time the connection comes in
(the test rewrites it between cases). Each accepted TCP connection N (from 1) gets
RECORD_DIR/N.bin with every byte the client sent after the handshake; a handshake that
fails leaves the file empty. RECORD_DIR/N.end appears once the server is done with N.

SCENARIO_FILE is JSON: {"steps": [STEP, ...]}, run in order, then the server reads on
until the client hangs up (so a client that waits for the server to close never ends).
  {"recv": N}          read until N more bytes have arrived (a request has no line end)
  {"send": "BASE64"}   send these bytes at once
  {"pause": SECONDS}   sleep
  {"silence": true}    send nothing and keep the connection open until the client goes
  {"close": true}      close the connection
"""
import base64
import json
import os
import socketserver
import ssl
import sys
import threading
import time

# The shared helpers beside this script, found even where Python leaves the
# script's own folder off its path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timescale import scaled  # noqa: E402

CERT, KEY, SCENARIO, RECORD_DIR = sys.argv[1:5]
counter_lock = threading.Lock()
counter = [0]


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.minimum_version = ssl.TLSVersion.TLSv1_2
context.load_cert_chain(CERT, KEY)


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        with counter_lock:
            counter[0] += 1
            self.record_path = os.path.join(RECORD_DIR, "%d.bin" % counter[0])
        open(self.record_path, "wb").close()
        with open(SCENARIO, "rb") as f:
            self.steps = json.load(f)["steps"]
        self.request.settimeout(scaled(120))

    def finish(self):
        open(self.record_path[:-len(".bin")] + ".end", "wb").close()

    def record(self, data):
        with open(self.record_path, "ab") as f:
            f.write(data)

    def handle(self):
        try:
            conn = context.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            for step in self.steps:
                if "recv" in step:
                    want = step["recv"]
                    while want > 0:
                        data = conn.recv(min(want, 65536))
                        if not data:
                            return
                        self.record(data)
                        want -= len(data)
                elif "send" in step:
                    conn.sendall(base64.b64decode(step["send"]))
                elif "pause" in step:
                    time.sleep(step["pause"])
                elif "close" in step:
                    conn.close()
                    return
                elif "silence" in step:
                    break
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                self.record(data)
        except (OSError, ssl.SSLError, EOFError):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
