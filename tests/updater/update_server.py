#!/usr/bin/env python3
"""A logging update server for the updater's tests: serves the files of a folder over
HTTP or HTTPS on 127.0.0.1 and appends every request line ("GET /path?query") to a log.

  update_server.py --root DIR --log FILE --port-file FILE [--cert CRT --key KEY]
                   [--faults FILE]

The faults file (JSON, read again for every request) changes answers by file name:
  {"404": ["x.7z"], "truncate": ["y.7z"], "hold": ["z.7z"]}
404 answers Not Found; truncate announces the whole length and closes after half of it;
hold sends the headers and half the body, then waits until ROOT/release exists.
"""
import argparse, http.server, json, os, socketserver, ssl, sys, threading, time, urllib.parse

args = None
log_lock = threading.Lock()


def faults():
    try:
        with open(args.faults) as f:
            return json.load(f)
    except (OSError, ValueError, TypeError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        with log_lock, open(args.log, "a") as f:
            f.write("GET %s\n" % self.path)
        name = urllib.parse.urlsplit(self.path).path
        f = faults()
        base = os.path.basename(name)
        path = os.path.join(args.root, name.lstrip("/"))
        if base in f.get("404", []) or not os.path.isfile(path):
            body = b"not found"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as fh:
            data = fh.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if base in f.get("truncate", []):
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if base in f.get("hold", []):
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            while not os.path.exists(os.path.join(args.root, "release")):
                time.sleep(0.05)
            self.wfile.write(data[len(data) // 2:])
            return
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--faults", default="")
    args = p.parse_args()
    srv = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    open(args.log, "a").close()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(srv.server_address[1]))
    os.rename(tmp, args.port_file)
    srv.serve_forever()


if __name__ == "__main__":
    main()
