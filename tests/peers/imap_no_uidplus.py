#!/usr/bin/env python3
"""IMAP proxy in front of an IMAP server on 127.0.0.1, for the answers a real server gives
too rarely to test against:

    imap_no_uidplus.py SERVER_PORT [--keep-uidplus] [--drop VERB[:N]]... [--unavailable N] [--record FILE]

It reads every command and answer, so it cannot carry TLS: STARTTLS is never offered.
By default it hides UIDPLUS: removes the capability and the COPYUID/APPENDUID response
codes from the server's answers (--keep-uidplus passes them on).
--drop VERB[:N] loses the answer of the first N (default 1) commands of that verb, over
all connections: the command reaches the server and is carried out, but its tagged answer
never reaches the client, whose connection is closed instead ("COPY" also counts
"UID COPY"; "APPEND", "UID", "EXPUNGE" ...).
--unavailable N answers the first N LOGIN commands (over all connections) itself with
"NO [UNAVAILABLE]", as a server whose login service is down for a moment; they never
reach the server.
--record FILE appends the verb of every command clients send, one per line.

Listens on a free loopback port and prints it on the first line of standard output.
"""
import argparse
import asyncio
import re

parser = argparse.ArgumentParser()
parser.add_argument("server_port", type=int)
parser.add_argument("--keep-uidplus", action="store_true")
parser.add_argument("--drop", action="append", default=[])
parser.add_argument("--unavailable", type=int, default=0)
parser.add_argument("--record")
ARGS = parser.parse_args()

CAPS = re.compile(rb"^(\* CAPABILITY |\* OK \[CAPABILITY |[A-Za-z0-9]+ OK \[CAPABILITY )")
CODE = re.compile(rb"\[(COPYUID|APPENDUID) [^\]]*\] ?")
LITERAL = re.compile(rb"\{(\d+)\}\r\n$")
CLIENT_LITERAL = re.compile(rb"\{(\d+)\+?\}\r\n$")

DROPS = {}  # verb -> answers still to lose
for spec in ARGS.drop:
    verb, _, count = spec.partition(":")
    DROPS[verb.upper().encode()] = int(count) if count else 1


def record(verb):
    if ARGS.record:
        with open(ARGS.record, "ab") as f:
            f.write(verb + b"\n")


UNAVAILABLE = [ARGS.unavailable]  # LOGINs still to answer "unavailable"


class Session:
    def __init__(self, client_writer):
        self.drop_tag = None  # tag whose answer is lost
        self.client_writer = client_writer


async def pump_client(reader, writer, session):
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            first = line
            words = first.split()
            if (UNAVAILABLE[0] > 0 and len(words) > 1 and words[1].upper() == b"LOGIN"
                    and not CLIENT_LITERAL.search(line)):
                UNAVAILABLE[0] -= 1
                record(b"LOGIN")
                session.client_writer.write(words[0] + b" NO [UNAVAILABLE] Login service unavailable, try later\r\n")
                await session.client_writer.drain()
                continue
            writer.write(line)
            # A literal and the rest of its command line pass untouched.
            while True:
                m = CLIENT_LITERAL.search(line)
                if not m:
                    break
                writer.write(await reader.readexactly(int(m.group(1))))
                line = await reader.readline()
                writer.write(line)
            words = first.split()
            verb = words[1].upper() if len(words) > 1 else b""
            if verb == b"UID" and len(words) > 2:
                verb = words[2].upper()
            record(verb)
            # Decided before the answer can come back: nothing was awaited since the
            # command's last byte was handed on.
            if DROPS.get(verb, 0) > 0:
                DROPS[verb] -= 1
                session.drop_tag = words[0]
            await writer.drain()
    finally:
        writer.close()


async def pump_server(reader, writer, server_writer, session):
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            if session.drop_tag and line.startswith(session.drop_tag + b" "):
                # Carried out by the server, never told to the client.
                return
            if CAPS.match(line):
                line = re.sub(rb" STARTTLS(?=[ \]\r])", b"", line)
            if not ARGS.keep_uidplus:
                if CAPS.match(line):
                    line = re.sub(rb" UIDPLUS(?=[ \]\r])", b"", line)
                if re.match(rb"^[A-Za-z0-9]+ OK \[", line):
                    line = CODE.sub(b"", line)
            writer.write(line)
            m = LITERAL.search(line)
            if m:  # a literal passes untouched
                writer.write(await reader.readexactly(int(m.group(1))))
            await writer.drain()
    finally:
        writer.close()
        server_writer.close()


async def handle(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", ARGS.server_port)
    except OSError:
        client_writer.close()
        return
    session = Session(client_writer)
    await asyncio.gather(pump_client(client_reader, server_writer, session),
                         pump_server(server_reader, client_writer, server_writer, session),
                         return_exceptions=True)


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
