#!/usr/bin/env python3
"""A slow network link in front of a server on loopback, for clients that must cope with
one (the kernel's netem delay is not available here):

    slow_link.py TARGET_PORT [--delay SECONDS] [--record FILE]

Every accepted connection is forwarded to 127.0.0.1:TARGET_PORT. --delay holds every
chunk read from either side for that long before it is passed on, in both directions, from
the connect on (a TLS handshake through the link included); order is kept.

Commands on standard input, one a line:
    hold SECONDS   holds the listen queue full (so the kernel drops clients' SYNs and they
                   send them again after 1 s, 3 s, 7 s ...) until a client's SYN is seen
                   waiting and SECONDS more have passed; prints "held" once the queue is
                   full and "released" when it lets connections in again.

--record FILE appends "accepted" for every forwarded connection and "dropped" for every
hold in which a client's SYN went unanswered.

Listens on a free loopback port and prints it on the first line of standard output.
"""
import argparse
import os
import queue
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timescale import scaled  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("target_port", type=int)
parser.add_argument("--delay", type=float, default=0.0)
parser.add_argument("--record")
ARGS = parser.parse_args()

LISTEN = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
LISTEN.bind(("127.0.0.1", 0))
# The shortest accept queue: one connection fills it.
LISTEN.listen(0)
PORT = LISTEN.getsockname()[1]

ACCEPT_LOCK = threading.Lock()
holding = False
filler_ports = set()
fillers = []
record_lock = threading.Lock()


def record(word):
    if ARGS.record:
        with record_lock, open(ARGS.record, "a") as f:
            f.write(word + "\n")


def say(word):
    print(word, flush=True)


def waiting_syns():
    """Local ports of sockets in SYN_SENT towards our port (not our own fillers)."""
    found = set()
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if len(fields) < 4 or fields[3] != "02":
                continue
            local_port = int(fields[1].rsplit(":", 1)[1], 16)
            remote_port = int(fields[2].rsplit(":", 1)[1], 16)
            if remote_port == PORT and local_port not in filler_ports:
                found.add(local_port)
    return found


def hold(seconds):
    global holding
    with ACCEPT_LOCK:
        holding = True
    # Connections of our own fill the queue; the first whose handshake does not complete
    # shows it is full (and is dropped, so no SYN of ours waits).
    while True:
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", PORT))
        filler_ports.add(c.getsockname()[1])
        _, writable, _ = select.select([], [c], [], 0.3)
        if writable and c.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
            fillers.append(c)
            continue
        c.close()
        break
    say("held")
    give_up = time.monotonic() + scaled(120)
    while not waiting_syns() and time.monotonic() < give_up:
        time.sleep(0.01)
    if waiting_syns():
        record("dropped")
    time.sleep(seconds)
    with ACCEPT_LOCK:
        holding = False
        while fillers:
            fillers.pop().close()
    say("released")


def pump(src, dst, delay, done):
    """Reads src, passes each chunk to dst delay seconds after it came."""
    chunks = queue.Queue()

    def writer():
        try:
            while True:
                due, data = chunks.get()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                if data is None:
                    dst.shutdown(socket.SHUT_WR)
                    return
                dst.sendall(data)
        except OSError:
            pass
        finally:
            done()

    t = threading.Thread(target=writer, daemon=True)
    t.start()
    try:
        while True:
            data = src.recv(65536)
            chunks.put((time.monotonic() + delay, data or None))
            if not data:
                break
    except OSError:
        chunks.put((time.monotonic() + delay, None))
    t.join()


def forward(client):
    try:
        server = socket.create_connection(("127.0.0.1", ARGS.target_port))
    except OSError:
        client.close()
        return
    record("accepted")
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    left = [2]
    lock = threading.Lock()

    def done():
        with lock:
            left[0] -= 1
            if left[0] > 0:
                return
        for s in (client, server):
            try:
                s.close()
            except OSError:
                pass

    for src, dst in ((client, server), (server, client)):
        threading.Thread(target=pump, args=(src, dst, ARGS.delay, done), daemon=True).start()


def accept_loop():
    while True:
        readable, _, _ = select.select([LISTEN], [], [], 0.02)
        if not readable:
            continue
        with ACCEPT_LOCK:
            held = holding
            if not held:
                LISTEN.setblocking(False)
                try:
                    conn, peer = LISTEN.accept()
                except BlockingIOError:
                    continue
        if held:
            time.sleep(0.02)
            continue
        conn.setblocking(True)
        if peer[1] in filler_ports:
            filler_ports.discard(peer[1])
            conn.close()
            continue
        threading.Thread(target=forward, args=(conn,), daemon=True).start()


def commands():
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "hold":
            hold(float(words[1]))
    os._exit(0)


threading.Thread(target=accept_loop, daemon=True).start()
say(str(PORT))
commands()
