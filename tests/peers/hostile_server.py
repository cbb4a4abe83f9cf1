#!/usr/bin/python3
"""A mail server that misbehaves on purpose, for the client tests.

    hostile_server.py SCENARIO RECORD_FILE

Listens on a free 127.0.0.1 port, prints it on the first line of stdout and serves
every connection with SCENARIO until it is killed. Every byte a client sends is
appended to RECORD_FILE, so a test can tell what reached the server (a password, say).
RECORD_FILE.taken and RECORD_FILE.served get a byte for each connection taken and for
each one the server is done with (nothing more of it will be recorded).

Scenarios (PARAM after a colon where one is taken):
  pop-endless-line         greeting that never ends its line
  pop-retr:MB[:endless]    well-behaved POP3 mailbox of one message; RETR sends MB
                           megabytes of 76-character lines (LIST claims 1 KB), without
                           the final "." when "endless" is given
  pop-mailbox              POP3 mailbox for reception: see MAILBOX below
  pop-framing              RETR n answers with FRAMING[n-1], its pieces sent apart, so
                           line breaks, stuffed dots and the end mark fall across reads
  pop-stls-inject          STLS answered with "+OK" plus a forged "+OK" behind it
  pop-uidl-flood           UIDL answered with lines that never end
  pop-noop-err             NOOP answered with "-ERR"
  pop-retr-refused:N       POP3 mailbox of N small messages whose last one RETR refuses
                           with a "-ERR" that does not say it is gone
  pop-stls-refused         CAPA lists STLS, STLS is answered "-ERR" (the other POP3
                           scenarios list no STLS and refuse it as an unknown command)
  imap-literal:SIZE        IMAP server whose FETCH answer announces the literal {SIZE}
  imap-flood:KIND          IMAP server answering FETCH (KIND fetch), UID SEARCH (search) or
                           LIST (list) with untagged responses that never end
  imap-box:N               IMAP mailbox for reception: INBOX with N small messages (UIDs
                           1..N, UIDVALIDITY 7)
  imap-endless-fetch:N     the same, but a UID FETCH of bodies repeats the messages asked
                           for without end and never answers the command
  imap-drop-batch:N:K      the same, but the first UID FETCH of bodies sends K messages and
                           drops the connection halfway through the next
  imap-folders:N           imap-box:N, five folders of N messages each (INBOX, A, B, C, D)
  imap-noop-no             NOOP answered with a tagged NO
  imap-preauth:N           imap-box:N, but the greeting is "* PREAUTH" (no login asked)
  imap-list-drop:N         imap-box:N, but LIST drops the connection without an answer
  imap-validity-moves:N    imap-box:N, but every SELECT gives a new UIDVALIDITY
  imap-drip-greeting       four folders, and a greeting that comes one byte every half second
  imap-starttls-inject     STARTTLS answered with OK plus a forged tagged OK behind it
  smtp-early-250           SMTP server that answers DATA with "354" and a "250" at once,
                           and the message itself with "554"
  smtp-mixed-codes         SMTP reply to MAIL FROM whose lines carry different codes
  smtp-starttls-inject     STARTTLS answered with "220" plus a forged EHLO answer
  smtp-starttls-refused    STARTTLS offered, and answered with "454"
  smtp-auth:MECHS          SMTP server advertising "AUTH MECHS" ("-" for no AUTH line),
                           no STARTTLS
  smtp-accept-then-421[:KIND]
                           SMTP server that answers the message with "250" and, in the
                           same breath, "421" (closing the connection); KIND "multiline":
                           "250-2.0.0 queued", "250-more", "421 bye"; "garbage": "250-" and
                           a line that is no reply; "badsep": "250-" and "250+x" (the code
                           right, the separator not); "drop": "250-" and the connection closes
  pop-login:ANSWER | imap-login:ANSWER | smtp-login:ANSWER
                           pop-mailbox of one message (POP3), imap-box:3 with five folders
                           (IMAP: INBOX, A, B, C, D), or a plain SMTP server offering AUTH
                           PLAIN LOGIN, whose login takes the password "userpw". ANSWER is
                           the refusal of any other password: "auth" (POP3 "-ERR [AUTH]"),
                           "authenticationfailed" (IMAP "NO [AUTHENTICATIONFAILED]"), "535"
                           (SMTP). A passing state instead: "in-use" or "sys-temp" (POP3
                           "-ERR [IN-USE]" / "-ERR [SYS/TEMP]"), "unavailable" (IMAP
                           "NO [UNAVAILABLE]"), "454" (SMTP): given to the first login the
                           server sees, every later login is taken whatever its password
  forward:PORT             passes every connection on to 127.0.0.1:PORT unchanged (TLS
                           too), so a test can count the connections a client made
  trickle-pop[:N] | trickle-imap | trickle-smtp
                           well-behaved until the first command after login (POP3 RETR,
                           IMAP SELECT, SMTP MAIL FROM), whose answer comes one byte every
                           half second (trickle-pop: a mailbox of N messages, default 1)
"""
import base64
import os
import socket
import socketserver
import sys
import threading
import time

# The shared helpers beside this script, found even where Python leaves the
# script's own folder off its path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timescale import scaled  # noqa: E402

SCENARIO = sys.argv[1]
RECORD = sys.argv[2]
NAME, _, PARAM = SCENARIO.partition(":")
record_lock = threading.Lock()

state = {"body_fetches": 0, "logins": 0}

LOGIN_REFUSALS = {
    "auth": b"-ERR [AUTH] Authentication failed",
    "in-use": b"-ERR [IN-USE] Mailbox locked by another session",
    "sys-temp": b"-ERR [SYS/TEMP] Try again later",
    "authenticationfailed": b"NO [AUTHENTICATIONFAILED] Authentication failed.",
    "unavailable": b"NO [UNAVAILABLE] Try again later",
    "535": b"535 5.7.8 Authentication credentials invalid",
    "454": b"454 4.7.0 Temporary authentication failure",
}
PASSING_STATES = ("in-use", "sys-temp", "unavailable", "454")


def login_refusal(password):
    """The answer refusing a login of the *-login scenarios, None when it is taken."""
    with state_lock:
        state["logins"] += 1
        first = state["logins"] == 1
    if PARAM in PASSING_STATES:
        return LOGIN_REFUSALS[PARAM] if first else None
    return None if password == b"userpw" else LOGIN_REFUSALS[PARAM]
state_lock = threading.Lock()

# Message bodies cut where a client reading whole blocks could go wrong.
FRAMING = [
    [b"a\r", b"\nb\n", b".\r\n"],             # CR LF split; a bare LF
    [b".", b".x\r\n.", b"\r", b"\n"],           # a stuffed dot and the end mark split
    [b"x\r", b"y\r\n.\r\n"],                   # a CR inside a line
    [b"a" * 69999 + b"\r", b"\n.\r\n"],          # a line longer than one part ending in CR
    [b"b" * 70000, b"\r\n..\r\n", b".\n"],      # a long line, a lone stuffed dot, an LF end mark
    [b".\r\n"],                                 # empty
]


def parse_set(text, largest):
    """The UIDs of an IMAP set such as b"1:3,7" ("*" is the largest)."""
    out = []
    for part in text.split(b","):
        lo, _, hi = part.partition(b":")
        lo = largest if lo == b"*" else int(lo)
        hi = lo if not hi else (largest if hi == b"*" else int(hi))
        out.extend(range(min(lo, hi), max(lo, hi) + 1))
    return out


def body_line(i):
    return (b"line %08d " % i).ljust(76, b"x") + b"\r\n"


def message(n, extra=b""):
    head = (b"From: sender%d@example.com\r\nTo: alice@example.com\r\nSubject: message %d\r\n"
            b"Message-ID: <m%d@example.com>\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: text/plain; charset=us-ascii\r\n\r\n" % (n, n, n))
    return head + b"body of %d\r\n..a stuffed dot line\r\nend\r\n" % n + extra


# MAILBOX of pop-mailbox: (UIDL line rest, LIST size, RETR body or None for "big").
# PARAM is the byte count that counts as big (the client's cap) and defaults to 1 MB.
def mailbox(big):
    return [
        (b"uid-good-1", None, message(1)),
        (b"has blank", None, message(2)),
        (b"", None, message(3)),
        (b"ctl\x01uid", None, message(4)),
        (b"uid-listed-big", big + 1, message(5)),
        (b"uid-lying-big", 1000, None),
        (b"uid-good-7", None, message(7, b"bare LF line\ncr inside\rline\r\n" + b"y" * 100000 + b"\r\n")),
    ]


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.buf = b""
        self.request.settimeout(scaled(120))
        self.mark(".taken")

    def finish(self):
        self.mark(".served")

    def mark(self, suffix):
        with record_lock:
            with open(RECORD + suffix, "ab") as f:
                f.write(b".")

    def record(self, data):
        with record_lock:
            with open(RECORD, "ab") as f:
                f.write(data)

    def line(self):
        while b"\n" not in self.buf:
            data = self.request.recv(65536)
            if not data:
                raise EOFError
            self.record(data)
            self.buf += data
        line, _, self.buf = self.buf.partition(b"\n")
        return line.rstrip(b"\r")

    def send(self, data):
        self.request.sendall(data)

    def trickle(self, data):
        for i in range(len(data)):
            self.send(data[i:i + 1])
            time.sleep(0.5)

    def drain(self):
        """Reads (and records) whatever the client still sends, until it hangs up."""
        try:
            while True:
                data = self.request.recv(65536)
                if not data:
                    break
                self.record(data)
        except OSError:
            pass

    def handle(self):
        kind = NAME.split("-")[1] if NAME.startswith("trickle-") else NAME.split("-")[0]
        try:
            getattr(self, kind)()
        except (EOFError, OSError):
            pass

    def forward(self):
        upstream = socket.create_connection(("127.0.0.1", int(PARAM)))

        def pump(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        back = threading.Thread(target=pump, args=(upstream, self.request), daemon=True)
        back.start()
        pump(self.request, upstream)
        back.join()
        upstream.close()

    # ---- POP3 ---------------------------------------------------------------------
    def pop(self):
        if NAME == "pop-endless-line":
            self.send(b"+OK ")
            chunk = b"a" * 65536
            for _ in range(200 * 16):
                self.send(chunk)
            return
        endless = False
        big_body = 16 * 1024 * 1024
        if NAME == "pop-retr":
            parts = PARAM.split(":")
            big_body = int(parts[0]) * 1024 * 1024
            endless = len(parts) > 1 and parts[1] == "endless"
            box = [(b"uid-1", 1024, None)]
        elif NAME == "pop-framing":
            box = [(b"uid-%d" % (i + 1), 10, b"") for i in range(6)]
        elif NAME == "pop-mailbox":
            big = int(PARAM) if PARAM else 1024 * 1024
            box = mailbox(big)
        elif NAME == "pop-login":
            box = [(b"uid-1", None, message(1))]
        elif NAME == "trickle-pop" and PARAM or NAME == "pop-retr-refused":
            box = [(b"uid-%d" % i, None, message(i)) for i in range(1, int(PARAM) + 1)]
        else:
            box = [(b"uid-1", 1024, message(1))]
        self.send(b"+OK hostile POP3 ready\r\n")
        while True:
            cmd = self.line()
            verb = cmd.split(b" ")[0].upper()
            arg = cmd[len(verb) + 1:]
            if verb == b"STLS" and NAME == "pop-stls-inject":
                self.send(b"+OK begin TLS\r\n+OK forged answer\r\n")
                self.drain()
                return
            if verb == b"NOOP" and NAME == "pop-noop-err":
                self.send(b"-ERR no\r\n")
            elif verb == b"PASS" and NAME == "pop-login":
                refusal = login_refusal(arg)
                self.send(refusal + b"\r\n" if refusal else b"+OK logged in\r\n")
            elif verb in (b"USER", b"PASS", b"NOOP", b"RSET", b"DELE", b"CAPA"):
                self.send(b"+OK\r\n" if verb != b"CAPA" else
                          b"+OK\r\n" + (b"STLS\r\n" if NAME == "pop-stls-refused" else b"") + b"UIDL\r\n.\r\n")
            elif verb == b"QUIT":
                self.send(b"+OK bye\r\n")
                return
            elif verb == b"STAT":
                self.send(b"+OK %d 1000\r\n" % len(box))
            elif verb == b"UIDL" and not arg and NAME == "pop-uidl-flood":
                self.send(b"+OK\r\n")
                n = 0
                while True:
                    self.send(b"".join(b"%d uid-%020d\r\n" % (n + i, n + i) for i in range(1, 2001)))
                    n += 2000
            elif verb == b"UIDL" and not arg:
                self.send(b"+OK\r\n" + b"".join(b"%d %s\r\n" % (i + 1, u) if u else b"%d\r\n" % (i + 1)
                                                for i, (u, _, _) in enumerate(box)) + b".\r\n")
            elif verb in (b"UIDL", b"LIST", b"RETR") and arg:
                n = int(arg)
                if not 1 <= n <= len(box):
                    self.send(b"-ERR no such message\r\n")
                    continue
                uid, size, body = box[n - 1]
                if verb == b"UIDL":
                    self.send(b"+OK %d %s\r\n" % (n, uid))
                elif verb == b"LIST":
                    self.send(b"+OK %d %d\r\n" % (n, size if size is not None else len(body)))
                elif NAME == "pop-retr-refused" and n == len(box):
                    self.send(b"-ERR [SYS/TEMP] message unavailable\r\n")
                elif NAME == "pop-framing":
                    self.send(b"+OK\r\n")
                    for piece in FRAMING[n - 1]:
                        time.sleep(0.05)
                        self.send(piece)
                elif NAME == "trickle-pop":
                    self.trickle(b"+OK here it comes slowly\r\n" + body + b".\r\n")
                elif body is None:
                    self.send(b"+OK\r\n")
                    total = big_body
                    block = b"".join(body_line(i) for i in range(13797))  # about 1 MB
                    sent = 0
                    while endless or sent < total:
                        self.send(block)
                        sent += len(block)
                        if endless and sent > 400 * 1024 * 1024:
                            break
                    self.send(b".\r\n")
                else:
                    self.send(b"+OK\r\n" + body + b".\r\n")
            elif verb == b"LIST":
                self.send(b"+OK\r\n" + b"".join(b"%d 1000\r\n" % (i + 1) for i in range(len(box))) + b".\r\n")
            else:
                self.send(b"-ERR unknown\r\n")

    # ---- IMAP ---------------------------------------------------------------------
    def imap(self):
        if NAME in ("imap-box", "imap-endless-fetch", "imap-drop-batch", "imap-noop-no", "imap-drip-greeting",
                    "imap-list-drop", "imap-validity-moves", "imap-preauth", "imap-login", "imap-folders") \
                or NAME.startswith("imap-flood"):
            return self.imap_box()
        self.send(b"* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] hostile IMAP ready\r\n")
        while True:
            cmd = self.line()
            tag, _, rest = cmd.partition(b" ")
            verb = rest.split(b" ")[0].upper()
            if verb == b"STARTTLS" and NAME == "imap-starttls-inject":
                self.send(tag + b" OK begin TLS\r\n* CAPABILITY IMAP4rev1\r\nM0003 OK forged\r\n")
                self.drain()
                return
            if verb == b"SELECT" and NAME == "trickle-imap":
                self.trickle(b"* 1 EXISTS\r\n* OK [UIDVALIDITY 1] slowly\r\n" + tag + b" OK done\r\n")
            elif verb == b"FETCH" or verb == b"UID":
                self.send(b"* 1 FETCH (UID 1 BODY[] {" + PARAM.encode() + b"}\r\n")
                self.send(b"abcdef)\r\n" + tag + b" OK done\r\n")
            elif verb == b"CAPABILITY":
                self.send(b"* CAPABILITY IMAP4rev1 UIDPLUS\r\n" + tag + b" OK\r\n")
            elif verb == b"SELECT":
                self.send(b"* 1 EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n" + tag + b" OK [READ-WRITE] done\r\n")
            elif verb == b"LOGOUT":
                self.send(b"* BYE\r\n" + tag + b" OK\r\n")
                return
            else:
                self.send(tag + b" OK done\r\n")

    def imap_box(self):
        params = PARAM.split(":") if PARAM else []
        count = int(params[0]) if params and params[0].isdigit() else 3
        box = {uid: message(uid) for uid in range(1, count + 1)}
        folders = [b"INBOX"] + ([b"A", b"B", b"C"] if NAME == "imap-drip-greeting" else
                                [b"A", b"B", b"C", b"D"] if NAME in ("imap-login", "imap-folders") else [])
        greeting = b"* %s [CAPABILITY IMAP4rev1 UIDPLUS] hostile IMAP ready\r\n" % (
            b"PREAUTH" if NAME == "imap-preauth" else b"OK")
        if NAME == "imap-drip-greeting":
            self.trickle(greeting)
        else:
            self.send(greeting)
        while True:
            cmd = self.line()
            tag, _, rest = cmd.partition(b" ")
            words = rest.split(b" ")
            verb = words[0].upper()
            if verb == b"UID":
                verb = b"UID " + words[1].upper()
                words = words[1:]
            if verb == b"LOGOUT":
                self.send(b"* BYE bye\r\n" + tag + b" OK\r\n")
                return
            if NAME == "imap-flood":
                flood = {b"FETCH": b"fetch", b"UID FETCH": b"fetch", b"UID SEARCH": b"search", b"LIST": b"list"}
                if flood.get(verb) == PARAM.encode():
                    self.flood(PARAM)
                    return
            if verb == b"CAPABILITY":
                self.send(b"* CAPABILITY IMAP4rev1 UIDPLUS\r\n" + tag + b" OK\r\n")
            elif verb == b"LOGIN" and NAME == "imap-login":
                refusal = login_refusal(words[-1].strip(b'"'))
                self.send(tag + b" " + (refusal if refusal else b"OK logged in") + b"\r\n")
            elif verb == b"NOOP" and NAME == "imap-noop-no":
                self.send(tag + b" NO not today\r\n")
            elif verb == b"LIST" and NAME == "imap-list-drop":
                self.request.shutdown(socket.SHUT_RDWR)
                return
            elif verb == b"LIST":
                self.send(b"".join(b'* LIST (\\HasNoChildren) "/" "%s"\r\n' % f for f in folders) + tag + b" OK\r\n")
            elif verb in (b"SELECT", b"EXAMINE"):
                validity = 7
                if NAME == "imap-validity-moves":
                    with state_lock:
                        state["selects"] = state.get("selects", 0) + 1
                        validity = 100 + state["selects"]
                self.send(b"* %d EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY %d] ok\r\n" % (len(box), validity)
                          + tag + b" OK [READ-WRITE] done\r\n")
            elif verb == b"FETCH":
                self.send(b"".join(b"* %d FETCH (UID %d)\r\n" % (uid, uid) for uid in sorted(box)) + tag + b" OK\r\n")
            elif verb == b"UID FETCH":
                uids = [u for u in parse_set(words[1], max(box) if box else 0) if u in box]
                what = b" ".join(words[2:]).upper()
                if b"RFC822.SIZE" in what:
                    self.send(b"".join(b"* %d FETCH (UID %d RFC822.SIZE %d)\r\n" % (u, u, len(box[u])) for u in uids)
                              + tag + b" OK\r\n")
                    continue
                def item(u):
                    return b"* %d FETCH (UID %d FLAGS () BODY[] {%d}\r\n" % (u, u, len(box[u])) + box[u] + b")\r\n"
                if NAME == "imap-endless-fetch" and b"BODY.PEEK[]" in what:
                    while True:
                        for u in uids:
                            self.send(item(u))
                if NAME == "imap-drop-batch" and b"BODY.PEEK[]" in what:
                    with state_lock:
                        state["body_fetches"] += 1
                        first = state["body_fetches"] == 1
                    if first:
                        keep = int(params[1])
                        self.send(b"".join(item(u) for u in uids[:keep]))
                        if keep < len(uids):
                            self.send(item(uids[keep])[:60])
                        time.sleep(0.2)
                        self.request.shutdown(socket.SHUT_RDWR)
                        return
                self.send(b"".join(item(u) for u in uids) + tag + b" OK\r\n")
            else:
                self.send(tag + b" OK done\r\n")

    def flood(self, kind):
        """Untagged responses without end (until the client hangs up)."""
        n = 0
        while True:
            if kind == "search":
                chunk = b"* SEARCH " + b" ".join(b"%d" % (n + i) for i in range(1, 5001)) + b"\r\n"
            elif kind == "list":
                chunk = b"".join(b'* LIST (\\HasNoChildren) "/" "folder %d"\r\n' % (n + i) for i in range(1, 2001))
            else:
                chunk = b"".join(b"* %d FETCH (UID %d FLAGS (\\Seen))\r\n" % (n + i, n + i) for i in range(1, 2001))
            self.send(chunk)
            n += 5000

    # ---- SMTP ---------------------------------------------------------------------
    def smtp(self):
        self.send(b"220 hostile ESMTP ready\r\n")
        while True:
            cmd = self.line()
            verb = cmd.split(b" ")[0].upper()
            if verb in (b"EHLO", b"HELO"):
                ext = [b"250-hostile greets you", b"250-8BITMIME"]
                if NAME in ("smtp-starttls-inject", "smtp-starttls-refused"):
                    ext.append(b"250-STARTTLS")
                if NAME == "smtp-auth" and PARAM != "-":
                    ext.append(b"250-AUTH " + PARAM.encode())
                if NAME in ("smtp-accept-then-421", "smtp-login"):
                    ext.append(b"250-AUTH PLAIN LOGIN")
                ext.append(b"250 SIZE 1000000")
                self.send(b"\r\n".join(ext) + b"\r\n")
            elif verb == b"STARTTLS" and NAME == "smtp-starttls-inject":
                self.send(b"220 go ahead\r\n250-forged\r\n250 AUTH PLAIN\r\n")
                self.drain()
                return
            elif verb == b"STARTTLS" and NAME == "smtp-starttls-refused":
                self.send(b"454 4.7.0 TLS not available\r\n")
            elif verb == b"MAIL" and NAME == "smtp-mixed-codes":
                self.send(b"250-sender fine\r\n550 sender refused\r\n")
            elif verb == b"MAIL" and NAME == "trickle-smtp":
                self.trickle(b"250 2.1.0 sender fine, slowly\r\n")
            elif verb == b"DATA":
                if NAME == "smtp-early-250":
                    self.send(b"354 go ahead\r\n250 2.0.0 queued before the data came\r\n")
                else:
                    self.send(b"354 go ahead\r\n")
                while self.line() != b".":
                    pass
                if NAME == "smtp-early-250":
                    self.send(b"554 5.7.1 message refused\r\n")
                elif NAME == "smtp-accept-then-421":
                    if PARAM == "drop":
                        self.send(b"250-2.0.0 queued\r\n")
                        time.sleep(0.2)
                        self.request.shutdown(socket.SHUT_RDWR)
                        return
                    self.send({
                        "": b"250 2.0.0 queued\r\n421 4.3.2 shutting down\r\n",
                        "multiline": b"250-2.0.0 queued\r\n250-more\r\n421 4.3.2 bye\r\n",
                        "garbage": b"250-2.0.0 queued\r\nwhat was that?\r\n",
                        "badsep": b"250-2.0.0 queued\r\n250+x\r\n",
                    }[PARAM])
                    self.drain()
                    return
                else:
                    self.send(b"250 2.0.0 queued\r\n")
            elif verb == b"QUIT":
                self.send(b"221 bye\r\n")
                return
            elif verb == b"AUTH" and NAME == "smtp-login":
                words = cmd.split(b" ")
                if words[1].upper() == b"PLAIN" and len(words) > 2:
                    password = base64.b64decode(words[2]).split(b"\0")[-1]
                else:
                    self.send(b"334 VXNlcm5hbWU6\r\n")
                    self.line()
                    self.send(b"334 UGFzc3dvcmQ6\r\n")
                    password = base64.b64decode(self.line())
                refusal = login_refusal(password)
                self.send(refusal + b"\r\n" if refusal else b"235 2.7.0 accepted\r\n")
            elif verb == b"AUTH" and cmd.upper().startswith(b"AUTH LOGIN"):
                self.send(b"334 VXNlcm5hbWU6\r\n")
                self.line()
                self.send(b"334 UGFzc3dvcmQ6\r\n")
                self.line()
                self.send(b"235 2.7.0 accepted\r\n")
            elif verb == b"AUTH":
                self.send(b"235 2.7.0 accepted\r\n")
            else:
                self.send(b"250 ok\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    open(RECORD, "wb").close()
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
