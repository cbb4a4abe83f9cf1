/*
 * An IMAP client over a MailConnection. A command is built from parts, either plain text or
 * literals, and sent under a fresh tag. Its answer is read line by line, each line joined with the
 * literals it announces, until the tagged status line comes. Untagged lines are parsed into a
 * kind, a number, a response code and a token tree, then folded into the capability list and the
 * selected-mailbox state, and handed to a per-command collector that builds results and reports
 * the memory it keeps. Every answer is held to byte budgets set per command, and passing one
 * closes the connection. Message bodies may instead be streamed to a caller's device with bare LF
 * line ends written as CRLF, and most public commands take a ConnectionUse and call ensureOpen
 * before they run.
 */
#include "platform/mail/ImapClient.h"

#include <QIODevice>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <limits>

namespace mt::mail {

namespace {

// The size inside "{n}" or "{n+}": digits only, at most cap; anything else is an answer
// that cannot be read (never a size to allocate).
qint64 literalSize(QByteArray text, qint64 cap)
{
    // "{n+}" is the non-synchronizing form; the plus goes before the digits are checked.
    if (text.endsWith('+'))
        text.chop(1);
    // At most 18 digits keeps the value inside qint64, whose largest value has 19 digits, so
    // toLongLong cannot overflow here. An empty text, a sign or a space fails this test: "123"
    // gives 123, while "-1" and "" are refused.
    bool ok = !text.isEmpty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // n is -1 only when ok is already false, so the check below refuses it.
    const qint64 n = ok ? text.toLongLong(&ok) : -1;
    // The error shows at most 24 bytes of what the server sent.
    if (!ok || n > cap)
        throw MailError(MailErrorKind::Protocol, QStringLiteral("literal size %1 in answer refused (limit %2)")
                                                     .arg(QString::fromLatin1(text.left(24))).arg(cap));
    return n;
}

// Bytes that end an atom outside brackets. '[' and ']' are not among them, so the atom reader
// counts bracket depth itself.
bool isAtomEnd(char c)
{
    return c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n' || c == '"' || c == '{';
}

// Recursive reader of answer text into Tokens, moving pos over s. s is a reference, so a Tokenizer
// must not outlive the bytes it was built on.
struct Tokenizer
{
    const QByteArray &s;
    qsizetype pos = 0;

    void skipSpace()
    {
        // CR and LF count as space, because readResponse leaves line breaks inside a joined answer
        // after each literal.
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\r' || s[pos] == '\n'))
            ++pos;
    }

    // Reads tokens to the end of s or, with nested set, up to the ')' closing the list the caller
    // opened. A stray ')' at top level is skipped, and a list never closed simply ends with the
    // text.
    QList<ImapClient::Token> parseList(bool nested)
    {
        QList<ImapClient::Token> out;
        for (;;) {
            skipSpace();
            if (pos >= s.size())
                return out;
            const char c = s[pos];
            if (c == ')') {
                ++pos;
                if (nested)
                    return out;
                continue;
            }
            ImapClient::Token t;
            // A parenthesized list becomes one List token whose children come from the recursive
            // call.
            if (c == '(') {
                ++pos;
                t.type = ImapClient::Token::List;
                t.list = parseList(true);
            } else if (c == '"') {
                ++pos;
                t.type = ImapClient::Token::String;
                while (pos < s.size() && s[pos] != '"') {
                    if (s[pos] == '\\' && pos + 1 < s.size())
                        ++pos;
                    t.text += s[pos++];
                }
                // Steps over the closing quote.
                ++pos;
            } else if (c == '{') {
                const qsizetype close = s.indexOf('}', pos);
                if (close < 0)
                    throw MailError(MailErrorKind::Protocol, QStringLiteral("bad literal in answer"));
                // No cap here, since the size was held to the budgets when the literal was read.
                // The check below bounds it by the bytes actually present.
                const qint64 n = literalSize(s.mid(pos + 1, close - pos - 1), std::numeric_limits<qint64>::max());
                qsizetype start = close + 1;
                // Skips the CRLF or bare LF that ends the announcing line.
                if (start < s.size() && s[start] == '\r')
                    ++start;
                if (start < s.size() && s[start] == '\n')
                    ++start;
                // Compared against the bytes that remain instead of computing start + n, so a huge
                // n cannot overflow the comparison.
                if (n > s.size() - start)
                    throw MailError(MailErrorKind::Protocol, QStringLiteral("literal longer than the answer"));
                t.type = ImapClient::Token::String;
                t.text = s.mid(start, n);
                pos = start + n;
            } else {
                const qsizetype start = pos;
                int depth = 0;
                while (pos < s.size()) {
                    const char d = s[pos];
                    if (d == '[')
                        ++depth;
                    else if (d == ']' && depth > 0)
                        --depth;
                    else if (depth == 0 && isAtomEnd(d))
                        break;
                    ++pos;
                }
                t.text = s.mid(start, pos - start);
                // An unquoted NIL in any case becomes Nil; a quoted "NIL" stays a String.
                t.type = t.text.compare("NIL", Qt::CaseInsensitive) == 0 ? ImapClient::Token::Nil : ImapClient::Token::Atom;
            }
            out << t;
        }
    }
};

// The texts of a token list, such as flag names, decoded as UTF-8; a nested list gives an empty
// text.
QStringList tokenTexts(const QList<ImapClient::Token> &list)
{
    QStringList out;
    for (const auto &t : list)
        out << QString::fromUtf8(t.text);
    return out;
}

// A flag or keyword: an optional leading backslash, then only the listed atom bytes, with no
// space, parenthesis, quote or brace, so it can go into a command unquoted.
bool isFlagText(const QString &f)
{
    static const QRegularExpression rx(QStringLiteral("^\\\\?[!#$&'+-.0-9:<>=?@A-Z^_`a-z|~]+$"));
    return rx.match(f).hasMatch();
}

} // namespace

// Reads a whole answer text as one top-level list.
QList<ImapClient::Token> imapTokenize(const QByteArray &text)
{
    Tokenizer t{text};
    return t.parseList(false);
}

ImapClient::ImapClient() = default;
ImapClient::~ImapClient() = default;

// Passes the account, timeout and command deadline on to the connection, so they apply from the
// next command on.
void ImapClient::setSettings(const ServerSettings &s)
{
    m_settings = s;
    m_conn.setTrustAccount(s.user);
    m_conn.setTimeout(s.timeoutMs);
    m_conn.setCommandDeadline(s.deadlineMs);
}

void ImapClient::setTimeout(int ms)
{
    m_settings.timeoutMs = ms;
    m_conn.setTimeout(ms);
}

// Accepts sets such as "1:5,9,12:*": only digits and '*', joined by ':' and ','. A set goes into
// the command text unquoted, so anything else is refused before sending.
void ImapClient::checkSet(const QString &set)
{
    static const QRegularExpression rx(QStringLiteral("^[0-9*]+(:[0-9*]+)?(,[0-9*]+(:[0-9*]+)?)*$"));
    if (!rx.match(set).hasMatch())
        throw MailError(MailErrorKind::Protocol, QStringLiteral("not a message set: %1").arg(set.left(50)));
}

// Picks how a value goes out. Printable ASCII becomes a quoted string with '"' and '\' escaped, so
// a"b is sent as "a\"b". Anything with control or non-ASCII bytes, such as UTF-8, goes out as a
// literal instead.
ImapClient::Part ImapClient::stringArg(const QByteArray &value)
{
    MailConnection::checkArgument(value, "a command argument");
    bool plain = true;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) {
            plain = false;
            break;
        }
    }
    if (!plain)
        return Part{value, true};
    QByteArray q = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    q += '"';
    return Part{q, false};
}

// Mailbox names go out as UTF-8 through stringArg.
ImapClient::Part ImapClient::mailboxArg(const QString &name)
{
    return stringArg(name.toUtf8());
}

// Charges bytes against the current answer's budget. Past it the connection is closed, because the
// rest of the answer is still on the wire and the next command would read it as its own.
void ImapClient::spend(qint64 bytes)
{
    m_answerLeft -= bytes;
    if (m_answerLeft < 0) {
        m_conn.close();
        throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: answer larger than %2 bytes")
                                                     .arg(m_conn.serverLabel()).arg(m_answerCap));
    }
}

// Reads one answer line with every literal it announces. Each "{n}" at a line end is followed by n
// bytes and the line that continues, all joined into one buffer, unless the literal is a message
// body streamed to the caller's device.
QByteArray ImapClient::readResponse()
{
    // Streaming state from a previous line must not be taken for this one.
    m_streamed = {};
    QByteArray raw = m_conn.readLine();
    spend(raw.size());
    static const QRegularExpression litRx(QStringLiteral("\\{([^{}]*)\\}\\r?\\n$"));
    // Most lines announce no literal: told apart without the expression.
    while (raw.endsWith("}\r\n") || raw.endsWith("}\n")) {
        // Only the last 40 bytes go through the expression, so a long line costs no more than a
        // short one. An announce that does not fit in them does not match, and the line is
        // returned as it stands.
        const QByteArray tail = raw.right(40);
        const auto m = litRx.match(QString::fromLatin1(tail));
        if (!m.hasMatch())
            break;
        // Held to the largest message allowed; a malformed size throws there.
        const qint64 n = literalSize(m.captured(1).toLatin1(), m_settings.maxMessageBytes);
        // Refused before any of it is read: the budget is known now.
        if (n > m_answerLeft)
            spend(n);
        // Offset in raw where "{n}" begins. For a raw of 100 bytes with the match at 30 in its
        // 40-byte tail: 100 - 40 + 30 = 90.
        const qsizetype announce = raw.size() - tail.size() + m.capturedStart(0);
        // A message body the caller takes as it comes: never held here.
        if (m_bodyDevice && !m_streamed.active && raw.startsWith("* ")
            && raw.left(announce).trimmed().toUpper().endsWith("BODY[]")) {
            if (QIODevice *dev = m_bodyDevice(n)) {
                streamLiteral(*dev, n);
                // The literal is replaced by an empty quoted string, so the tokenizer still sees
                // BODY[] followed by a value.
                raw.truncate(announce);
                raw += "\"\"";
                const QByteArray rest = m_conn.readLine();
                spend(rest.size());
                raw += rest;
                continue;
            }
        }
        // A literal kept in memory is held to m_literalCap, which may be smaller than the message
        // cap checked above.
        if (n > m_literalCap) {
            m_conn.close();
            throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: literal of %2 bytes in answer refused (limit %3)")
                                                         .arg(m_conn.serverLabel()).arg(n).arg(m_literalCap));
        }
        m_conn.appendExact(raw, n);
        spend(n);
        const QByteArray rest = m_conn.readLine();
        spend(rest.size());
        raw += rest;
    }
    return raw;
}

// Copies n literal bytes to out in chunks of 256 KiB, writing every line end as CRLF. It records
// the bytes written, the lines and the first line in m_streamed for the collector.
void ImapClient::streamLiteral(QIODevice &out, qint64 n)
{
    constexpr qint64 kChunk = 256 * 1024;
    // Marks the answer line as streamed and starts its counts from empty.
    m_streamed = {true, 0, 0, {}, false};
    char last = 0;  // the byte before the current chunk
    auto write = [&](const QByteArray &data) {
        if (data.isEmpty())
            return;
        if (out.write(data) != data.size()) {
            m_conn.close();
            throw MailError(MailErrorKind::Network,
                            QStringLiteral("%1: cannot write the message: %2").arg(m_conn.serverLabel(), out.errorString()));
        }
        // The first line, for the caller to tell a message from what is none.
        if (!m_streamed.firstLineDone) {
            // A '\n' in this chunk ends the first line. Up to kFirstLineKept bytes are gathered
            // across chunks, and reaching that many also ends it.
            const qsizetype nl = data.indexOf('\n');
            m_streamed.firstLineDone = nl >= 0;
            m_streamed.firstLine += data.left(std::min<qsizetype>(nl < 0 ? data.size() : nl,
                                                                   ImapFetchItem::kFirstLineKept - m_streamed.firstLine.size()));
            m_streamed.firstLineDone = m_streamed.firstLineDone || m_streamed.firstLine.size() >= ImapFetchItem::kFirstLineKept;
        }
        m_streamed.bytes += data.size();
    };
    for (qint64 left = n; left > 0;) {
        const qint64 want = std::min(left, kChunk);
        // m_chunk and m_chunkOut are members reused from chunk to chunk.
        m_chunk.resize(0);
        m_conn.appendExact(m_chunk, want);
        // Charged only after the bytes are read, like any other literal.
        spend(want);
        left -= want;
        m_chunkOut.resize(0);
        const char *const begin = m_chunk.constData();
        const char *const end = begin + m_chunk.size();
        for (const char *p = begin; p < end;) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!nl) {
                m_chunkOut.append(p, end - p);
                break;
            }
            m_chunkOut.append(p, nl - p);
            // An LF without a CR before it gets one. At a chunk's start the byte before is the
            // last byte of the previous chunk, so a CRLF split across two chunks is not doubled.
            if ((nl > begin ? nl[-1] : last) != '\r')
                m_chunkOut.append('\r');
            m_chunkOut.append('\n');
            ++m_streamed.lines;
            p = nl + 1;
        }
        last = m_chunk.back();
        write(m_chunkOut);
    }
    // A message whose last byte is not a line end gets a final CRLF, counted as a line; an empty
    // literal gets nothing.
    if (n > 0 && last != '\n') {
        write(QByteArrayLiteral("\r\n"));
        ++m_streamed.lines;
    }
}

// Splits an untagged line "* [n] KIND rest". A leading number goes to number, and status kinds get
// their [code] and text. Other kinds are tokenized from what follows the kind.
ImapClient::Untagged ImapClient::parseUntagged(const QByteArray &raw)
{
    Untagged u;
    // Offsets into raw: a FETCH answer holds a whole message, copied once (into its token).
    qsizetype pos = 2; // after "* "
    auto nextWord = [&]() {
        const qsizetype sp = raw.indexOf(' ', pos);
        const QByteArray word = sp < 0 ? raw.mid(pos).trimmed() : raw.mid(pos, sp - pos);
        pos = sp < 0 ? raw.size() : sp + 1;
        return word;
    };
    QByteArray first = nextWord();
    bool isNum = false;
    // "* 12 EXISTS" gives number 12 and kind EXISTS; "* OK [UIDNEXT 5] ready" has no number, so OK
    // is the kind.
    const qint64 n = first.toLongLong(&isNum);
    if (isNum) {
        u.number = n;
        first = nextWord();
    }
    u.kind = first.toUpper();
    if (u.kind == "OK" || u.kind == "NO" || u.kind == "BAD" || u.kind == "BYE" || u.kind == "PREAUTH") {
        QByteArray t = raw.mid(pos).trimmed();
        // "[UIDVALIDITY 3] done" gives code "UIDVALIDITY 3" and text "done". A bracket never
        // closed takes the rest as the code and leaves the text empty.
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            u.code = t.mid(1, close < 0 ? -1 : close - 1);
            t = close < 0 ? QByteArray() : t.mid(close + 1).trimmed();
        }
        u.text = t;
    } else {
        // Starts right after the kind, on the same bytes, without a copy.
        Tokenizer t{raw, pos};
        u.tokens = t.parseList(false);
        // A FETCH answer keeps no second copy as text, since its body is already in the tokens.
        if (u.kind != "FETCH")
            u.text = raw.mid(pos).trimmed();
    }
    return u;
}

// Folds what an untagged answer tells into the client's state; only the first branch that matches
// applies.
void ImapClient::absorb(const Untagged &u)
{
    if (u.kind == "CAPABILITY") {
        m_caps = tokenTexts(u.tokens);
    } else if (!u.code.isEmpty() && u.code.toUpper().startsWith("CAPABILITY ")) {
        // 11 is the length of "CAPABILITY ".
        m_caps = QString::fromUtf8(u.code.mid(11)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    } else if (u.kind == "EXISTS") {
        m_selected.exists = u.number;
    } else if (u.kind == "RECENT") {
        m_selected.recent = u.number;
    } else if (u.kind == "EXPUNGE") {
        // Each EXPUNGE lowers the count by one, never below zero.
        if (m_selected.exists > 0)
            --m_selected.exists;
    } else if (u.kind == "FLAGS" && !u.tokens.isEmpty()) {
        // A FLAGS answer is one parenthesized list of flag names.
        m_selected.flags = tokenTexts(u.tokens.first().list);
    } else if (u.kind == "OK" && !u.code.isEmpty()) {
        // Codes such as "UIDVALIDITY 3" or "UIDNEXT 5". toUInt gives 0 for a value that is no
        // number.
        const QList<QByteArray> c = u.code.split(' ');
        if (c[0].toUpper() == "UIDVALIDITY" && c.size() > 1)
            m_selected.uidValidity = c[1].toUInt();
        else if (c[0].toUpper() == "UIDNEXT" && c.size() > 1)
            m_selected.uidNext = c[1].toUInt();
    }
}

ImapClient::Reply ImapClient::run(const QList<Part> &parts, bool throwOnNo)
{
    return run(parts, throwOnNo, Limits());
}

ImapClient::Reply ImapClient::runText(const QByteArray &text, bool throwOnNo)
{
    return run({Part{text, false}}, throwOnNo, Limits());
}

ImapClient::Reply ImapClient::runText(const QByteArray &text, bool throwOnNo, const Limits &limits)
{
    return run({Part{text, false}}, throwOnNo, limits);
}

// The command runs inside m_conn.guard, with the given limits.
ImapClient::Reply ImapClient::run(const QList<Part> &parts, bool throwOnNo, const Limits &limits)
{
    return m_conn.guard([&] { return runGuarded(parts, throwOnNo, limits); });
}

// Sends one tagged command and reads until its tagged status line, applying the budgets and
// handing untagged lines to the collector. It returns the status, code and text of that line.
ImapClient::Reply ImapClient::runGuarded(const QList<Part> &parts, bool throwOnNo, const Limits &limits)
{
    // Tags run M0001, M0002 and so on, padded to four digits; from 10000 on they only grow longer.
    const QByteArray tag = "M" + QByteArray::number(++m_tagCounter).rightJustified(4, '0');
    Reply reply;
    // The whole answer counts, whatever was handed on: a server that never ends one
    // meets the cap however it spreads its bytes. Without message bodies in it an answer
    // is a listing, never near a message's size.
    const qint64 listingBytes = 2 * MailConnection::kMaxKeptBytes;
    // An explicit answerBytes wins. Otherwise an answer with bodies gets defaultAnswerBytes and a
    // listing gets twice kMaxKeptBytes.
    m_answerCap = limits.answerBytes > 0 ? limits.answerBytes : limits.bodies ? defaultAnswerBytes() : listingBytes;
    m_answerLeft = m_answerCap;
    // Its time grows with its bytes up to the same bound.
    m_conn.setGrowthLimit(m_answerCap);
    m_literalCap = limits.literalBytes > 0 ? limits.literalBytes : MailConnection::kMaxKeptBytes;
    // What the command keeps is counted as the memory it takes, not as bytes on the wire.
    qint64 keptLeft = MailConnection::kMaxKeptBytes;
    // Each untagged line updates the state, then reaches the collector, whose return value is what
    // it kept.
    auto untagged = [&](const QByteArray &line) {
        const Untagged u = parseUntagged(line);
        absorb(u);
        // BYE becomes the last reply, so an error after the server hangs up can show why.
        if (u.kind == "BYE")
            m_lastReply = QString::fromUtf8(line.trimmed());
        if (!limits.collect)
            return;
        keptLeft -= limits.collect(u);
        if (keptLeft < 0) {
            m_conn.close();
            throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: answer holds more than %2 MB of entries")
                                                         .arg(m_conn.serverLabel()).arg(MailConnection::kMaxKeptBytes >> 20));
        }
    };
    // Text waiting to be sent; it starts with the tag.
    QByteArray pending = tag;
    // After announcing a literal the client waits for "+" before sending its bytes. Untagged lines
    // arriving meanwhile are handled as usual.
    auto readUntilContinuation = [&]() {
        for (;;) {
            const QByteArray line = readResponse();
            if (line.startsWith('+'))
                return;
            if (line.startsWith("* ")) {
                untagged(line);
                continue;
            }
            // A tagged answer instead of the continuation: the server refused the literal.
            m_lastReply = QString::fromUtf8(line.trimmed());
            throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply));
        }
    };
    // Parts are joined with spaces. A literal ends the pending text with " {size}\r\n" and sends
    // it, and its data starts the next pending text. For LOGIN "u" and a 5-byte literal, "Mnnnn
    // LOGIN "u" {5}\r\n" goes first, then after "+" the 5 bytes and the rest.
    for (const Part &p : parts) {
        if (p.literal) {
            pending += " {" + QByteArray::number(p.data.size()) + "}\r\n";
            m_conn.write(pending);
            pending.clear();
            readUntilContinuation();
            pending = p.data;
        } else {
            pending += ' ' + p.data;
        }
    }
    m_conn.write(pending + "\r\n");
    for (;;) {
        const QByteArray line = readResponse();
        if (line.startsWith("* ")) {
            untagged(line);
            continue;
        }
        // A tagged line that is not this command's is passed over, like a stray continuation.
        if (line.startsWith('+'))
            continue; // not expected outside literals; ignore
        if (!line.startsWith(tag + ' '))
            continue;
        QByteArray rest = line.mid(tag.size() + 1).trimmed();
        const qsizetype sp = rest.indexOf(' ');
        // The first word after the tag, in upper case: OK, NO or BAD.
        reply.status = (sp < 0 ? rest : rest.left(sp)).toUpper();
        QByteArray t = sp < 0 ? QByteArray() : rest.mid(sp + 1).trimmed();
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            reply.code = t.mid(1, close < 0 ? -1 : close - 1);
            t = close < 0 ? QByteArray() : t.mid(close + 1).trimmed();
        }
        reply.text = QString::fromUtf8(t);
        m_lastReply = QString::fromUtf8(rest);
        break;
    }
    // With throwOnNo, NO and BAD both throw, carrying the server's line.
    if (throwOnNo && reply.status != "OK")
        throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply));
    return reply;
}

namespace {
// A refused LOGIN or AUTHENTICATE ("NO [CODE] text" without its tag): [UNAVAILABLE] says the
// server cannot take logins just now; any other refusal is the user name or password's.
MailCause loginRefusal(const QString &reply)
{
    // The reply starts with its status word, which is skipped. "NO [UNAVAILABLE] try later" gives
    // LoginDeferred, while "NO bad password" gives LoginRefused.
    const qsizetype sp = reply.indexOf(QLatin1Char(' '));
    const QString text = sp < 0 ? QString() : reply.mid(sp + 1).trimmed();
    return text.startsWith(QLatin1String("[UNAVAILABLE]"), Qt::CaseInsensitive) ? MailCause::LoginDeferred
                                                                                 : MailCause::LoginRefused;
}
} // namespace

// Hands the configured TLS setting to loginByPolicy, which calls loginWith with a mode.
void ImapClient::login()
{
    loginByPolicy(m_settings.tls, [this](TlsMode mode) { loginWith(mode); });
}

// One attempt: it opens the connection, reads the greeting, may run STARTTLS, checks that a login
// is allowed, then logs in with AUTHENTICATE PLAIN or LOGIN. m_loggedIn is set only when every
// step succeeds.
void ImapClient::loginWith(TlsMode mode)
{
    m_loggedIn = false;
    // Refused before anything reaches the server, the TLS negotiation neither.
    checkAccountValue(m_settings.user.toUtf8(), "the user name");
    checkAccountValue(m_settings.password.toUtf8(), "the password");
    m_conn.beginCommand();
    m_conn.open(m_settings.host, m_settings.port, mode, m_settings.peerName);
    // Before any command sets its own budget, the greeting is held to kMaxKeptBytes and its
    // literals to one line's size.
    m_answerCap = m_answerLeft = MailConnection::kMaxKeptBytes;
    m_literalCap = MailConnection::kMaxLineBytes;
    m_conn.setGrowthLimit(m_answerCap);
    const QByteArray greeting = readResponse();
    if (!greeting.startsWith("* ")) {
        m_conn.close();
        throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: unexpected greeting").arg(m_conn.serverLabel()));
    }
    const Untagged g = parseUntagged(greeting);
    m_lastReply = QString::fromUtf8(greeting.trimmed());
    if (g.kind == "BYE")
        throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply));
    m_caps.clear();
    absorb(g);
    // WhenOffered needs the capability list to see STARTTLS; the greeting's code may already have
    // filled it.
    if (mode == TlsMode::WhenOffered && g.kind != "PREAUTH" && m_caps.isEmpty())
        runText("CAPABILITY");
    if (mode == TlsMode::StartTls || (mode == TlsMode::WhenOffered && g.kind != "PREAUTH" && hasCapability(QStringLiteral("STARTTLS")))) {
        try {
            runText("STARTTLS");
        } catch (const MailError &e) {
            if (e.kind() != MailErrorKind::Server)
                throw;
            m_conn.close();
            throw MailError(e, MailCause::NoTls);
        }
        // After the server's OK, TLS is negotiated on the same connection before anything else is
        // sent.
        m_conn.startTls();
        m_caps.clear(); // capabilities before TLS are not to be trusted
    }
    if (g.kind == "PREAUTH") {
        // No password goes out, but the whole session would run in clear, open to whoever
        // sits on the path: the same rule as for a login.
        try {
            requireSecureLogin(m_conn.isEncrypted(), m_settings.allowPlainAuth, m_conn.serverLabel());
        } catch (...) {
            m_conn.close();
            throw;
        }
    } else {
        // The capability list is needed for the LOGINDISABLED test below.
        if (m_caps.isEmpty())
            runText("CAPABILITY");
        try {
            requireSecureLogin(m_conn.isEncrypted(), m_settings.allowPlainAuth, m_conn.serverLabel());
        } catch (...) {
            m_conn.close();
            throw;
        }
        const QByteArray user = m_settings.user.toUtf8();
        const QByteArray pass = m_settings.password.toUtf8();
        checkAccountValue(user, "the user name");
        checkAccountValue(pass, "the password");
        // AUTHENTICATE PLAIN is used only when LOGIN is disabled and PLAIN is offered; in every
        // other case LOGIN is sent.
        if (hasCapability(QStringLiteral("LOGINDISABLED")) && hasCapability(QStringLiteral("AUTH=PLAIN"))) {
            // The PLAIN answer holds an empty authorization name, a NUL, the user, a NUL and the
            // password, all in base64.
            const QByteArray resp = (QByteArray() + '\0' + user + '\0' + pass).toBase64();
            // The base64 answer follows the continuation like a literal's data, without a size.
            const QByteArray tag = "M" + QByteArray::number(++m_tagCounter).rightJustified(4, '0');
            m_conn.write(tag + " AUTHENTICATE PLAIN\r\n");
            for (;;) {
                const QByteArray line = readResponse();
                if (line.startsWith('+'))
                    break;
                if (line.startsWith(tag + ' ')) {
                    m_lastReply = QString::fromUtf8(line.mid(tag.size() + 1).trimmed());
                    // A tagged answer before "+" means the server refused the mechanism.
                    throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply), 0,
                                    loginRefusal(m_lastReply));
                }
            }
            m_conn.write(resp + "\r\n");
            for (;;) {
                const QByteArray line = readResponse();
                if (line.startsWith("* ")) {
                    absorb(parseUntagged(line));
                    continue;
                }
                if (line.startsWith(tag + ' ')) {
                    m_lastReply = QString::fromUtf8(line.mid(tag.size() + 1).trimmed());
                    if (!m_lastReply.startsWith(QLatin1String("OK"), Qt::CaseInsensitive))
                        throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply), 0,
                                        loginRefusal(m_lastReply));
                    // A tagged OK may carry [CAPABILITY ...]; it is rewrapped as an untagged OK so
                    // absorb takes it.
                    const qsizetype o = line.indexOf("[CAPABILITY ");
                    if (o >= 0)
                        absorb(parseUntagged("* OK " + line.mid(o)));
                    break;
                }
            }
        } else {
            Reply r;
            try {
                r = run({Part{"LOGIN", false}, stringArg(user), stringArg(pass)});
            } catch (const MailError &e) {
                // A server refusal gets a login cause read from the tagged reply.
                if (e.kind() == MailErrorKind::Server)
                    throw MailError(e, loginRefusal(m_lastReply));
                throw;
            }
            // LOGIN's OK may carry the capabilities after authentication.
            if (r.code.toUpper().startsWith("CAPABILITY "))
                m_caps = QString::fromUtf8(r.code.mid(11)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
    }
    m_loggedIn = true;
    m_everOpened = true;
    // Dovecot and others list UIDPLUS and friends only after login.
    runText("CAPABILITY");
}

// Resets the state and logs in. On any failure the connection is closed, so it is never left half
// logged in.
void ImapClient::open()
{
    ConnectionUse use(m_conn);
    m_loggedIn = false;
    m_selected = {};
    try {
        m_conn.guard([&] { login(); });
    } catch (...) {
        m_conn.close();
        m_loggedIn = false;
        throw;
    }
}

// Returns at once when logged in. Otherwise it reconnects only with auto-reconnect set, after an
// earlier successful login and on an uncancelled connection, then selects the mailbox that was
// selected in the same read-only or read-write mode.
void ImapClient::ensureOpen()
{
    if (m_conn.isOpen() && m_loggedIn)
        return;
    if (!m_settings.autoReconnect || !m_everOpened || m_conn.isCancelled())
        throw MailError(MailErrorKind::Network, QStringLiteral("%1: not connected").arg(m_conn.serverLabel()));
    // Copied first, because the reset below and the SELECT answers overwrite m_selected.
    const ImapSelectInfo was = m_selected;
    m_loggedIn = false;
    m_selected = {};
    try {
        m_conn.guard([&] { login(); });
        if (!was.mailbox.isEmpty())
            selectLike(was.readOnly ? "EXAMINE" : "SELECT", was.mailbox);
    } catch (...) {
        m_conn.close();
        m_loggedIn = false;
        throw;
    }
}

// LOGOUT is tried only on an open, uncancelled connection, and its failure is ignored since the
// connection closes anyway. Clearing m_everOpened stops ensureOpen from reconnecting until open is
// called again.
void ImapClient::close()
{
    ConnectionUse use(m_conn);
    if (m_conn.isOpen() && !m_conn.isCancelled()) {
        try {
            runText("LOGOUT", false);
        } catch (...) {
        }
    }
    m_conn.close();
    m_loggedIn = false;
    m_everOpened = false;
    m_selected = {};
}

void ImapClient::logout()
{
    close();
}

void ImapClient::noop()
{
    ConnectionUse use(m_conn);
    ensureOpen();
    runText("NOOP");
}

QStringList ImapClient::capability()
{
    ConnectionUse use(m_conn);
    ensureOpen();
    runText("CAPABILITY");
    return m_caps;
}

void ImapClient::id()
{
    ConnectionUse use(m_conn);
    ensureOpen();
    runText("ID (\"name\" \"MailTarvo\" \"vendor\" \"MailTarvo\" \"version\" \"6.8\")");
}

// LIST and LSUB answers "(attributes) delimiter name" become ImapMailbox entries. The kept
// estimate charges two bytes per character plus a fixed overhead for each string.
QList<ImapMailbox> ImapClient::listLike(const QByteArray &cmd, const QString &reference, const QString &pattern)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    QList<ImapMailbox> out;
    Limits limits;
    limits.collect = [&](const Untagged &u) -> qint64 {
        if (u.kind != cmd || u.tokens.size() < 3)
            return 0;
        ImapMailbox mb;
        mb.attributes = tokenTexts(u.tokens[0].list);
        // A NIL delimiter gives an empty string.
        mb.delimiter = u.tokens[1].type == Token::Nil ? QString() : QString::fromUtf8(u.tokens[1].text);
        mb.name = QString::fromUtf8(u.tokens[2].text);
        qint64 kept = 2 * qint64(sizeof(ImapMailbox)) + 2 * mb.name.size() + 2 * mb.delimiter.size() + 96;
        for (const QString &a : std::as_const(mb.attributes))
            kept += 2 * a.size() + 64;
        out << mb;
        return kept;
    };
    run({Part{cmd, false}, mailboxArg(reference), mailboxArg(pattern)}, true, limits);
    return out;
}

QList<ImapMailbox> ImapClient::list(const QString &reference, const QString &pattern)
{
    return listLike("LIST", reference, pattern);
}

QList<ImapMailbox> ImapClient::lsub(const QString &reference, const QString &pattern)
{
    return listLike("LSUB", reference, pattern);
}

// The state is cleared first, so the EXISTS, FLAGS and UIDVALIDITY answers that arrive during the
// run fill it. The mailbox name and read-only mode are then set from the tagged reply.
ImapSelectInfo ImapClient::selectLike(const QByteArray &cmd, const QString &mailbox)
{
    m_selected = {};
    const Reply r = run({Part{cmd, false}, mailboxArg(mailbox)});
    m_selected.mailbox = mailbox;
    // The tagged OK carries [READ-ONLY] for EXAMINE or for a mailbox that cannot be changed.
    m_selected.readOnly = r.code.toUpper() == "READ-ONLY";
    return m_selected;
}

ImapSelectInfo ImapClient::select(const QString &mailbox)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    try {
        return selectLike("SELECT", mailbox);
    } catch (...) {
        // A failed select leaves nothing selected, so ensureOpen will not select it again.
        m_selected = {};
        throw;
    }
}

ImapSelectInfo ImapClient::examine(const QString &mailbox)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    try {
        return selectLike("EXAMINE", mailbox);
    } catch (...) {
        m_selected = {};
        throw;
    }
}

// A collector that appends each FETCH item to out. Body bytes count once, and flag texts count at
// two bytes per character plus overhead.
ImapClient::Collector ImapClient::itemsInto(QList<ImapFetchItem> &out)
{
    return [&out](const Untagged &u) -> qint64 {
        ImapFetchItem it;
        if (!fetchItem(u, it))
            return 0;
        qint64 kept = 2 * qint64(sizeof(ImapFetchItem)) + it.body.size() + 32;
        for (const QString &f : std::as_const(it.flags))
            kept += 2 * f.size() + 64;
        out << it;
        return kept;
    };
}

// Reads a FETCH answer's attribute list as name and value pairs, and returns false for any other
// kind. "(UID 7 FLAGS (\Seen))" gives uid 7 and one flag.
bool ImapClient::fetchItem(const Untagged &u, ImapFetchItem &it)
{
    if (u.kind != "FETCH" || u.tokens.isEmpty() || u.tokens[0].type != Token::List)
        return false;
    it.seq = u.number;
    const QList<Token> &l = u.tokens[0].list;
    for (qsizetype i = 0; i + 1 < l.size(); i += 2) {
        const QByteArray name = l[i].text.toUpper();
        const Token &v = l[i + 1];
        if (name == "UID") {
            it.uid = v.text.toUInt();
        } else if (name == "FLAGS") {
            it.flags = tokenTexts(v.list);
            it.hasFlags = true;
        } else if (name == "RFC822.SIZE") {
            it.size = v.text.toLongLong();
        } else if (name.startsWith("BODY[") || name.startsWith("RFC822")) {
            it.body = v.text;
            it.hasBody = v.type != Token::Nil;
        }
    }
    return true;
}

// Fetches whole messages or headers by UID and hands each item to onItem without keeping it. Whole
// bodies go to the device that body returns, when it returns one.
void ImapClient::uidFetchEach(const QString &uidSet, const QByteArray &items,
                              const std::function<void(const ImapFetchItem &)> &onItem,
                              const std::function<QIODevice *(qint64)> &body, qint64 expectedBytes)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    checkSet(uidSet);
    const bool whole = items == "BODY.PEEK[]";
    if (!whole && items != "BODY.PEEK[HEADER]")
        throw MailError(MailErrorKind::Protocol, QStringLiteral("unsupported fetch items"));
    Limits limits;
    limits.collect = [&](const Untagged &u) -> qint64 {
        ImapFetchItem it;
        if (!fetchItem(u, it) || it.uid == 0)
            return 0;
        // readResponse fills m_streamed for the line just read, and collect runs before the next
        // line, so the counts belong to this item.
        if (m_streamed.active) {
            it.streamed = it.hasBody = true;
            it.streamedBytes = m_streamed.bytes;
            it.streamedLines = m_streamed.lines;
            it.streamedFirstLine = m_streamed.firstLine;
            if (it.streamedFirstLine.endsWith('\r'))
                it.streamedFirstLine.chop(1);
        }
        onItem(it);
        return 0;
    };
    // A header is never a message's size; a body may be, unless it goes to the caller.
    limits.literalBytes = whole ? m_settings.maxMessageBytes : 4 * 1024 * 1024;
    limits.bodies = whole;
    if (expectedBytes > 0) {
        // What the server said, with room for its counting differently (line ends, the
        // FETCH framing): never the cap of every message of the set.
        const qint64 count = qint64(uidSet.count(QLatin1Char(',')) + 1);
        limits.answerBytes = expectedBytes + expectedBytes / 4 + count * MailConnection::kMaxLineBytes + 16 * 1024 * 1024;
    }
    // Clears the device and the streaming state on every exit, thrown or not, so a later command
    // cannot stream by mistake.
    struct Reset
    {
        ImapClient &c;
        ~Reset()
        {
            c.m_bodyDevice = nullptr;
            c.m_streamed = {};
        }
    } reset{*this};
    // Only whole-message fetches are streamed.
    if (whole)
        m_bodyDevice = body;
    runText("UID FETCH " + uidSet.toLatin1() + " (UID FLAGS " + items + ')', true, limits);
}

QList<ImapFetchItem> ImapClient::fetchUids(const QString &sequenceSet)
{
    return fetchItems("FETCH", sequenceSet, "UID FLAGS");
}

// UIDs for a sequence set, charged at eight bytes each.
QList<quint32> ImapClient::fetchUidList(const QString &sequenceSet)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    checkSet(sequenceSet);
    QList<quint32> out;
    Limits limits;
    limits.collect = [&](const Untagged &u) -> qint64 {
        ImapFetchItem it;
        if (!fetchItem(u, it) || it.uid == 0)
            return 0;
        out << it.uid;
        return 2 * qint64(sizeof(quint32));
    };
    runText("FETCH " + sequenceSet.toLatin1() + " (UID)", true, limits);
    return out;
}

QList<ImapFetchItem> ImapClient::uidFetchFlags(const QString &uidSet)
{
    return fetchItems("UID FETCH", uidSet, "UID FLAGS");
}

QList<ImapFetchItem> ImapClient::uidFetchSizes(const QString &uidSet)
{
    return fetchItems("UID FETCH", uidSet, "UID RFC822.SIZE");
}

// Shared by the flag, size and UID fetches: the items are collected by itemsInto and returned in
// the order the server sent them.
QList<ImapFetchItem> ImapClient::fetchItems(const QByteArray &command, const QString &set, const QByteArray &items)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    checkSet(set);
    QList<ImapFetchItem> out;
    Limits limits;
    limits.collect = itemsInto(out);
    runText(command + ' ' + set.toLatin1() + " (" + items + ')', true, limits);
    return out;
}

// A whole message by UID, kept in memory up to maxMessageBytes. It throws when no item with that
// UID and a body comes back.
QByteArray ImapClient::uidFetchMessage(quint32 uid)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    QList<ImapFetchItem> items;
    Limits limits;
    limits.collect = itemsInto(items);
    limits.literalBytes = m_settings.maxMessageBytes;
    limits.bodies = true;
    runText("UID FETCH " + QByteArray::number(uid) + " (UID BODY.PEEK[])", true, limits);
    for (const ImapFetchItem &it : std::as_const(items))
        if (it.uid == uid && it.hasBody)
            return it.body;
    throw MailError(MailErrorKind::Server, QStringLiteral("%1: no message with UID %2").arg(m_conn.serverLabel()).arg(uid));
}

QByteArray ImapClient::uidFetchHeader(quint32 uid)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    QList<ImapFetchItem> items;
    Limits limits;
    limits.collect = itemsInto(items);
    runText("UID FETCH " + QByteArray::number(uid) + " (UID BODY.PEEK[HEADER])", true, limits);
    for (const ImapFetchItem &it : std::as_const(items))
        if (it.uid == uid && it.hasBody)
            return it.body;
    throw MailError(MailErrorKind::Server, QStringLiteral("%1: no message with UID %2").arg(m_conn.serverLabel()).arg(uid));
}

// The same by sequence number, matched on the number the FETCH answer carries.
QByteArray ImapClient::fetchMessage(qint64 seq)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    QList<ImapFetchItem> items;
    Limits limits;
    limits.collect = itemsInto(items);
    limits.literalBytes = m_settings.maxMessageBytes;
    limits.bodies = true;
    runText("FETCH " + QByteArray::number(seq) + " (BODY.PEEK[])", true, limits);
    for (const ImapFetchItem &it : std::as_const(items))
        if (it.seq == seq && it.hasBody)
            return it.body;
    throw MailError(MailErrorKind::Server, QStringLiteral("%1: no message number %2").arg(m_conn.serverLabel()).arg(seq));
}

// The mode must be FLAGS, +FLAGS or -FLAGS, optionally with .SILENT, in any case. Each flag is
// checked too, since all of them go into the command unquoted.
void ImapClient::uidStore(const QString &uidSet, const QString &mode, const QStringList &flags)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    checkSet(uidSet);
    static const QRegularExpression modeRx(QStringLiteral("^[+-]?FLAGS(\\.SILENT)?$"), QRegularExpression::CaseInsensitiveOption);
    if (!modeRx.match(mode).hasMatch())
        throw MailError(MailErrorKind::Protocol, QStringLiteral("bad STORE mode"));
    for (const QString &f : flags)
        if (!isFlagText(f))
            throw MailError(MailErrorKind::Protocol, QStringLiteral("bad flag: %1").arg(f.left(40)));
    runText("UID STORE " + uidSet.toLatin1() + ' ' + mode.toLatin1() + " (" + flags.join(QLatin1Char(' ')).toLatin1() + ')');
}

// "APPENDUID 38 101" and "COPYUID 38 1:3 101:103" give the UID validity and UID sets. Any other
// code, or too few fields, leaves valid false.
ImapCopyUid ImapClient::parseCopyUid(const QByteArray &code, bool append)
{
    ImapCopyUid out;
    const QList<QByteArray> f = code.split(' ');
    if (append && f.size() >= 3 && f[0].toUpper() == "APPENDUID") {
        out.valid = true;
        out.uidValidity = f[1].toUInt();
        out.destUids = QString::fromLatin1(f[2]);
    } else if (!append && f.size() >= 4 && f[0].toUpper() == "COPYUID") {
        out.valid = true;
        out.uidValidity = f[1].toUInt();
        out.sourceUids = QString::fromLatin1(f[2]);
        out.destUids = QString::fromLatin1(f[3]);
    }
    return out;
}

ImapCopyUid ImapClient::uidCopy(const QString &uidSet, const QString &mailbox)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    checkSet(uidSet);
    const Reply r = run({Part{"UID COPY " + uidSet.toLatin1(), false}, mailboxArg(mailbox)});
    return parseCopyUid(r.code, false);
}

// The flags list is optional and the message goes out as a literal. The server's OK may carry
// APPENDUID.
ImapCopyUid ImapClient::append(const QString &mailbox, const QByteArray &message, const QStringList &flags)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    for (const QString &f : flags)
        if (!isFlagText(f))
            throw MailError(MailErrorKind::Protocol, QStringLiteral("bad flag: %1").arg(f.left(40)));
    QList<Part> parts{Part{"APPEND", false}, mailboxArg(mailbox)};
    if (!flags.isEmpty())
        parts << Part{'(' + flags.join(QLatin1Char(' ')).toLatin1() + ')', false};
    parts << Part{message, true};
    Limits limits;
    limits.bodies = true;  // the message goes out within the command's time
    const Reply r = run(parts, true, limits);
    return parseCopyUid(r.code, true);
}

void ImapClient::expunge()
{
    ConnectionUse use(m_conn);
    ensureOpen();
    runText("EXPUNGE");
}

void ImapClient::uidExpunge(const QString &uidSet)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    checkSet(uidSet);
    // UIDPLUS is read from the list that login refreshes after authentication.
    if (!hasCapability(QStringLiteral("UIDPLUS")))
        throw MailError(MailErrorKind::Server, QStringLiteral("%1: the server offers no UID EXPUNGE").arg(m_conn.serverLabel()));
    runText("UID EXPUNGE " + uidSet.toLatin1());
}

// A value with any byte of 0x80 or above adds CHARSET UTF-8 to the search.
QList<quint32> ImapClient::uidSearchHeader(const QString &field, const QString &value)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    const QByteArray v = value.toUtf8();
    bool ascii = std::all_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    QList<Part> parts{Part{ascii ? QByteArray("UID SEARCH HEADER") : QByteArray("UID SEARCH CHARSET UTF-8 HEADER"), false},
                      stringArg(field.toUtf8()), stringArg(v)};
    QList<quint32> out;
    Limits limits;
    limits.collect = [&](const Untagged &u) -> qint64 {
        if (u.kind != "SEARCH")
            return 0;
        // A SEARCH answer is a flat list of UID numbers, charged at eight bytes each.
        for (const Token &t : u.tokens)
            out << t.text.toUInt();
        return 2 * qint64(sizeof(quint32)) * u.tokens.size();
    };
    run(parts, true, limits);
    return out;
}

void ImapClient::createMailbox(const QString &mailbox)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    run({Part{"CREATE", false}, mailboxArg(mailbox)});
}

// Both names go through mailboxArg, each quoted or sent as a literal on its own.
void ImapClient::renameMailbox(const QString &from, const QString &to)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    run({Part{"RENAME", false}, mailboxArg(from), mailboxArg(to)});
}

void ImapClient::deleteMailbox(const QString &mailbox)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    run({Part{"DELETE", false}, mailboxArg(mailbox)});
}

void ImapClient::subscribe(const QString &mailbox)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    run({Part{"SUBSCRIBE", false}, mailboxArg(mailbox)});
}

} // namespace mt::mail
