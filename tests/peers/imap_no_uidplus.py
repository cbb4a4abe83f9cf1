#!/usr/bin/env python3
"""IMAP proxy that hides UIDPLUS: forwards 127.0.0.1 traffic to an IMAP server and removes
the UIDPLUS capability and the COPYUID/APPENDUID response codes from the server's answers.

    imap_no_uidplus.py SERVER_PORT

Listens on a free loopback port and prints it on the first line of standard output.
"""
import asyncio
import re
import sys

SERVER_PORT = int(sys.argv[1])
CAPS = re.compile(rb"^(\* CAPABILITY |\* OK \[CAPABILITY |[A-Za-z0-9]+ OK \[CAPABILITY )")
CODE = re.compile(rb"\[(COPYUID|APPENDUID) [^\]]*\] ?")
LITERAL = re.compile(rb"\{(\d+)\}\r\n$")


async def pump_client(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    finally:
        writer.close()


async def pump_server(reader, writer):
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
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


async def handle(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", SERVER_PORT)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pump_client(client_reader, server_writer), pump_server(server_reader, client_writer),
                         return_exceptions=True)


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
