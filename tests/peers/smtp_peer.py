#!/usr/bin/python3
"""SMTP peer for tests (Debian's python3-aiosmtpd).

Records every accepted message as DIR/<n>.json (envelope, auth login, sizes) plus
DIR/<n>.eml (the DATA bytes exactly as received, dot-stuffing removed).

  smtp_peer.py --port P --record DIR [--mode plain|starttls|tls --cert F --key F]
               [--auth USER:PASSWORD ...] [--reject-rcpt ADDR ...] [--drop-on-data]
               [--drop-after-mail] [--data-reply "554 TEXT"] [--noop-text TEXT]
               [--auth-only-in-tls]   (AUTH offered and taken only inside TLS)
               [--hold-first-data]    (the answer to the first message's final dot waits
                                       until DIR/release exists; DIR/held tells it waits)
               [--drop-after-first-dot] (the first message is recorded, then the connection
                                       closes without an answer to its final dot)
               [--late-first-answer SECONDS] (the first message is recorded at once, the
                                       answer to its final dot comes SECONDS later)
Every greeting (EHLO/HELO) appends a line to DIR/sessions, every AUTH command one to
DIR/auth ("tls" or "plain": whether the connection was encrypted then).
Prints "READY <port>" on stdout once it listens; stops on SIGTERM.
"""
import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword, SMTP


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--mode", default="plain", choices=["plain", "starttls", "tls"])
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--auth", action="append", default=[])
    ap.add_argument("--reject-rcpt", action="append", default=[])
    ap.add_argument("--drop-on-data", action="store_true")
    ap.add_argument("--drop-after-mail", action="store_true")
    ap.add_argument("--data-reply", default="")
    ap.add_argument("--noop-text", default="")
    ap.add_argument("--auth-only-in-tls", action="store_true")
    ap.add_argument("--hold-first-data", action="store_true")
    ap.add_argument("--drop-after-first-dot", action="store_true")
    ap.add_argument("--late-first-answer", type=float, default=0.0)
    a = ap.parse_args()
    os.makedirs(a.record, exist_ok=True)
    users = {}
    for entry in a.auth:
        user, _, pw = entry.partition(":")
        users[user] = pw
    counter = {"n": 0, "held": False, "lost": False}
    lock = threading.Lock()

    def note(name, line):
        with lock:
            with open(os.path.join(a.record, name), "a") as f:
                f.write(line + "\n")

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            if a.drop_after_mail:
                server.transport.abort()
                return "421 closing"
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            return "250 OK"

        async def handle_NOOP(self, server, session, envelope, arg):
            return a.noop_text or "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.lower() in (r.lower() for r in a.reject_rcpt):
                return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            if a.drop_on_data:
                server.transport.abort()
                return "421 closing"
            if a.data_reply:
                note("rejected", "%d" % len(envelope.original_content))
                return a.data_reply
            if a.hold_first_data:
                with lock:
                    first = not counter["held"]
                    counter["held"] = True
                if first:
                    note("held", "%.3f" % time.time())
                    while not os.path.exists(os.path.join(a.record, "release")):
                        await asyncio.sleep(0.05)
            with lock:
                counter["n"] += 1
                n = counter["n"]
            base = os.path.join(a.record, "%d" % n)
            with open(base + ".eml.tmp", "wb") as f:
                f.write(envelope.original_content)
            os.rename(base + ".eml.tmp", base + ".eml")
            login = session.login_data
            if isinstance(login, LoginPassword):
                login = login.login.decode("utf-8", "replace")
            elif isinstance(login, bytes):
                login = login.decode("utf-8", "replace")
            meta = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "size": len(envelope.original_content),
                "auth_login": login,
                "tls": server.transport.get_extra_info("ssl_object") is not None,
                "time": time.time(),
            }
            with open(base + ".json.tmp", "w") as f:
                json.dump(meta, f)
            os.rename(base + ".json.tmp", base + ".json")
            if a.drop_after_first_dot or a.late_first_answer > 0:
                with lock:
                    first = not counter["lost"]
                    counter["lost"] = True
                if first and a.drop_after_first_dot:
                    server.transport.abort()
                    return "421 closing"
                if first:
                    await asyncio.sleep(a.late_first_answer)
            return "250 2.0.0 OK queued as %d" % n

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            user = auth_data.login.decode("utf-8", "replace")
            pw = auth_data.password.decode("utf-8", "replace")
            if users.get(user) == pw:
                return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)

    ctx = None
    if a.mode != "plain":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(a.cert, a.key)

    kwargs = dict(hostname="127.0.0.1", port=a.port, server_hostname="localhost",
                  ident="MailTarvo test peer")
    if users:
        kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=a.auth_only_in_tls)
    if a.mode == "starttls":
        kwargs.update(tls_context=ctx, require_starttls=True)
    elif a.mode == "tls":
        kwargs.update(ssl_context=ctx)

    class RecordingSMTP(SMTP):
        # Readiness probes connect without a greeting; clients always greet.
        async def smtp_EHLO(self, hostname):
            note("sessions", "%.3f" % time.time())
            return await super().smtp_EHLO(hostname)

        async def smtp_HELO(self, hostname):
            note("sessions", "%.3f" % time.time())
            return await super().smtp_HELO(hostname)

        async def smtp_AUTH(self, arg):
            note("auth", "tls" if self.transport.get_extra_info("ssl_object") is not None else "plain")
            return await super().smtp_AUTH(arg)

    class RecordingController(Controller):
        def factory(self):
            return RecordingSMTP(self.handler, **self.SMTP_kwargs)

    controller = RecordingController(Handler(), **kwargs)
    if a.mode == "tls":
        # The controller's readiness probe must speak TLS at once on this port.
        def trigger():
            cctx = ssl.create_default_context()
            cctx.check_hostname = False
            cctx.verify_mode = ssl.CERT_NONE
            with socket.create_connection(("127.0.0.1", a.port), 2.0) as raw:
                with cctx.wrap_socket(raw) as t:
                    t.recv(1024)
        controller._trigger_server = trigger
    controller.start()
    print("READY %d" % a.port, flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()


if __name__ == "__main__":
    main()
