#include "platform/mail/ImapClient.h"

#include <QRegularExpression>
#include <algorithm>
#include <limits>

namespace mt::mail {

namespace {

// The size inside "{n}" or "{n+}": digits only, at most cap; anything else is an answer
// that cannot be read (never a size to allocate).
qint64 literalSize(QByteArray text, qint64 cap)
{
    if (text.endsWith('+'))
        text.chop(1);
    bool ok = !text.isEmpty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const qint64 n = ok ? text.toLongLong(&ok) : -1;
    if (!ok || n > cap)
        throw MailError(MailErrorKind::Protocol, QStringLiteral("literal size %1 in answer refused (limit %2)")
                                                     .arg(QString::fromLatin1(text.left(24))).arg(cap));
    return n;
}

bool isAtomEnd(char c)
{
    return c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n' || c == '"' || c == '{';
}

struct Tokenizer
{
    const QByteArray &s;
    qsizetype pos = 0;

    void skipSpace()
    {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\r' || s[pos] == '\n'))
            ++pos;
    }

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
                ++pos;
            } else if (c == '{') {
                const qsizetype close = s.indexOf('}', pos);
                if (close < 0)
                    throw MailError(MailErrorKind::Protocol, QStringLiteral("bad literal in answer"));
                const qint64 n = literalSize(s.mid(pos + 1, close - pos - 1), std::numeric_limits<qint64>::max());
                qsizetype start = close + 1;
                if (start < s.size() && s[start] == '\r')
                    ++start;
                if (start < s.size() && s[start] == '\n')
                    ++start;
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
                t.type = t.text.compare("NIL", Qt::CaseInsensitive) == 0 ? ImapClient::Token::Nil : ImapClient::Token::Atom;
            }
            out << t;
        }
    }
};

QStringList tokenTexts(const QList<ImapClient::Token> &list)
{
    QStringList out;
    for (const auto &t : list)
        out << QString::fromUtf8(t.text);
    return out;
}

bool isFlagText(const QString &f)
{
    static const QRegularExpression rx(QStringLiteral("^\\\\?[!#$&'+-.0-9:<>=?@A-Z^_`a-z|~]+$"));
    return rx.match(f).hasMatch();
}

} // namespace

QList<ImapClient::Token> imapTokenize(const QByteArray &text)
{
    Tokenizer t{text};
    return t.parseList(false);
}

ImapClient::ImapClient() = default;
ImapClient::~ImapClient() = default;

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

void ImapClient::checkSet(const QString &set)
{
    static const QRegularExpression rx(QStringLiteral("^[0-9*]+(:[0-9*]+)?(,[0-9*]+(:[0-9*]+)?)*$"));
    if (!rx.match(set).hasMatch())
        throw MailError(MailErrorKind::Protocol, QStringLiteral("not a message set: %1").arg(set.left(50)));
}

ImapClient::Part ImapClient::stringArg(const QByteArray &value)
{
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

ImapClient::Part ImapClient::mailboxArg(const QString &name)
{
    return stringArg(name.toUtf8());
}

QByteArray ImapClient::readResponse()
{
    QByteArray raw = m_conn.readLine();
    static const QRegularExpression litRx(QStringLiteral("\\{([^{}]*)\\}\\r?\\n$"));
    for (;;) {
        const auto m = litRx.match(QString::fromLatin1(raw.right(40)));
        if (!m.hasMatch())
            break;
        const qint64 n = literalSize(m.captured(1).toLatin1(), m_settings.maxMessageBytes);
        if (raw.size() + n > m_settings.maxMessageBytes + MailConnection::kMaxLineBytes) {
            m_conn.close();
            throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: answer larger than %2 bytes")
                                                         .arg(m_conn.serverLabel()).arg(m_settings.maxMessageBytes));
        }
        m_conn.appendExact(raw, n);
        raw += m_conn.readLine();
    }
    return raw;
}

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
    const qint64 n = first.toLongLong(&isNum);
    if (isNum) {
        u.number = n;
        first = nextWord();
    }
    u.kind = first.toUpper();
    if (u.kind == "OK" || u.kind == "NO" || u.kind == "BAD" || u.kind == "BYE" || u.kind == "PREAUTH") {
        QByteArray t = raw.mid(pos).trimmed();
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            u.code = t.mid(1, close < 0 ? -1 : close - 1);
            t = close < 0 ? QByteArray() : t.mid(close + 1).trimmed();
        }
        u.text = t;
    } else {
        Tokenizer t{raw, pos};
        u.tokens = t.parseList(false);
        if (u.kind != "FETCH")
            u.text = raw.mid(pos).trimmed();
    }
    return u;
}

void ImapClient::absorb(const Untagged &u)
{
    if (u.kind == "CAPABILITY") {
        m_caps = tokenTexts(u.tokens);
    } else if (!u.code.isEmpty() && u.code.toUpper().startsWith("CAPABILITY ")) {
        m_caps = QString::fromUtf8(u.code.mid(11)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    } else if (u.kind == "EXISTS") {
        m_selected.exists = u.number;
    } else if (u.kind == "RECENT") {
        m_selected.recent = u.number;
    } else if (u.kind == "EXPUNGE") {
        if (m_selected.exists > 0)
            --m_selected.exists;
    } else if (u.kind == "FLAGS" && !u.tokens.isEmpty()) {
        m_selected.flags = tokenTexts(u.tokens.first().list);
    } else if (u.kind == "OK" && !u.code.isEmpty()) {
        const QList<QByteArray> c = u.code.split(' ');
        if (c[0].toUpper() == "UIDVALIDITY" && c.size() > 1)
            m_selected.uidValidity = c[1].toUInt();
        else if (c[0].toUpper() == "UIDNEXT" && c.size() > 1)
            m_selected.uidNext = c[1].toUInt();
    }
}

ImapClient::Reply ImapClient::run(const QList<Part> &parts, bool throwOnNo)
{
    return m_conn.guard([&] { return runGuarded(parts, throwOnNo); });
}

ImapClient::Reply ImapClient::runGuarded(const QList<Part> &parts, bool throwOnNo)
{
    const QByteArray tag = "M" + QByteArray::number(++m_tagCounter).rightJustified(4, '0');
    Reply reply;
    QByteArray pending = tag;
    auto readUntilContinuation = [&]() {
        for (;;) {
            const QByteArray line = readResponse();
            if (line.startsWith('+'))
                return;
            if (line.startsWith("* ")) {
                const Untagged u = parseUntagged(line);
                absorb(u);
                reply.untagged << u;
                continue;
            }
            // A tagged answer instead of the continuation: the server refused the literal.
            m_lastReply = QString::fromUtf8(line.trimmed());
            throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply));
        }
    };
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
    // One message may take the cap; the listings around it get 16 MB more.
    const qint64 answerCap = m_settings.maxMessageBytes + 16 * 1024 * 1024;
    qint64 answerBytes = 0;
    for (;;) {
        const QByteArray line = readResponse();
        answerBytes += line.size();
        if (answerBytes > answerCap) {
            m_conn.close();
            throw MailError(MailErrorKind::Protocol, QStringLiteral("%1: answer larger than %2 bytes")
                                                         .arg(m_conn.serverLabel()).arg(answerCap));
        }
        if (line.startsWith("* ")) {
            const Untagged u = parseUntagged(line);
            absorb(u);
            if (m_fetchSink && u.kind == "FETCH") {
                // Handed on and dropped: the cap counts each message on its own.
                answerBytes = 0;
                m_fetchSink(u);
                continue;
            }
            reply.untagged << u;
            if (u.kind == "BYE" && !line.isEmpty())
                m_lastReply = QString::fromUtf8(line.trimmed());
            continue;
        }
        if (line.startsWith('+'))
            continue; // not expected outside literals; ignore
        if (!line.startsWith(tag + ' '))
            continue;
        QByteArray rest = line.mid(tag.size() + 1).trimmed();
        const qsizetype sp = rest.indexOf(' ');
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
    if (throwOnNo && reply.status != "OK")
        throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply));
    return reply;
}

void ImapClient::login()
{
    const TlsMode mode = effectiveTlsMode(m_settings.tls, m_settings.port);
    m_conn.beginCommand();
    m_conn.open(m_settings.host, quint16(m_settings.port), mode, m_settings.peerName);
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
    if (mode == TlsMode::StartTls) {
        runText("STARTTLS");
        m_conn.startTls();
        m_caps.clear(); // capabilities before TLS are not to be trusted
    }
    if (g.kind != "PREAUTH") {
        if (m_caps.isEmpty())
            runText("CAPABILITY");
        const QByteArray user = m_settings.user.toUtf8();
        const QByteArray pass = m_settings.password.toUtf8();
        if (hasCapability(QStringLiteral("LOGINDISABLED")) && hasCapability(QStringLiteral("AUTH=PLAIN"))) {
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
                    throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply));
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
                        throw MailError(MailErrorKind::Server, QStringLiteral("%1: %2").arg(m_conn.serverLabel(), m_lastReply));
                    const qsizetype o = line.indexOf("[CAPABILITY ");
                    if (o >= 0)
                        absorb(parseUntagged("* OK " + line.mid(o)));
                    break;
                }
            }
        } else {
            const Reply r = run({Part{"LOGIN", false}, stringArg(user), stringArg(pass)});
            if (r.code.toUpper().startsWith("CAPABILITY "))
                m_caps = QString::fromUtf8(r.code.mid(11)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
    }
    m_loggedIn = true;
    m_everOpened = true;
    // Dovecot and others list UIDPLUS and friends only after login.
    runText("CAPABILITY");
}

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

void ImapClient::ensureOpen()
{
    if (m_conn.isOpen() && m_loggedIn)
        return;
    if (!m_settings.autoReconnect || !m_everOpened || m_conn.isCancelled())
        throw MailError(MailErrorKind::Network, QStringLiteral("%1: not connected").arg(m_conn.serverLabel()));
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

QList<ImapMailbox> ImapClient::listLike(const QByteArray &cmd, const QString &reference, const QString &pattern)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    const Reply r = run({Part{cmd, false}, mailboxArg(reference), mailboxArg(pattern)});
    QList<ImapMailbox> out;
    for (const Untagged &u : r.untagged) {
        if (u.kind != cmd || u.tokens.size() < 3)
            continue;
        ImapMailbox mb;
        mb.attributes = tokenTexts(u.tokens[0].list);
        mb.delimiter = u.tokens[1].type == Token::Nil ? QString() : QString::fromUtf8(u.tokens[1].text);
        mb.name = QString::fromUtf8(u.tokens[2].text);
        out << mb;
    }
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

ImapSelectInfo ImapClient::selectLike(const QByteArray &cmd, const QString &mailbox)
{
    m_selected = {};
    const Reply r = run({Part{cmd, false}, mailboxArg(mailbox)});
    m_selected.mailbox = mailbox;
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

QList<ImapFetchItem> ImapClient::fetchItems(const Reply &r)
{
    QList<ImapFetchItem> out;
    for (const Untagged &u : r.untagged) {
        ImapFetchItem it;
        if (fetchItem(u, it))
            out << it;
    }
    return out;
}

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

void ImapClient::uidFetchEach(const QString &uidSet, const QByteArray &items,
                              const std::function<void(const ImapFetchItem &)> &onItem)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    checkSet(uidSet);
    if (items != "BODY.PEEK[]" && items != "BODY.PEEK[HEADER]")
        throw MailError(MailErrorKind::Protocol, QStringLiteral("unsupported fetch items"));
    m_fetchSink = [&](const Untagged &u) {
        ImapFetchItem it;
        if (fetchItem(u, it) && it.uid != 0)
            onItem(it);
    };
    struct Reset
    {
        std::function<void(const Untagged &)> &f;
        ~Reset() { f = nullptr; }
    } reset{m_fetchSink};
    runText("UID FETCH " + uidSet.toLatin1() + " (UID FLAGS " + items + ')');
}

QList<ImapFetchItem> ImapClient::fetchUids(const QString &sequenceSet)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    checkSet(sequenceSet);
    return fetchItems(runText("FETCH " + sequenceSet.toLatin1() + " (UID FLAGS)"));
}

QList<ImapFetchItem> ImapClient::uidFetchFlags(const QString &uidSet)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    checkSet(uidSet);
    return fetchItems(runText("UID FETCH " + uidSet.toLatin1() + " (UID FLAGS)"));
}

QByteArray ImapClient::uidFetchMessage(quint32 uid)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    const Reply r = runText("UID FETCH " + QByteArray::number(uid) + " (UID BODY.PEEK[])");
    for (const ImapFetchItem &it : fetchItems(r))
        if (it.uid == uid && it.hasBody)
            return it.body;
    throw MailError(MailErrorKind::Server, QStringLiteral("%1: no message with UID %2").arg(m_conn.serverLabel()).arg(uid));
}

QByteArray ImapClient::uidFetchHeader(quint32 uid)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    const Reply r = runText("UID FETCH " + QByteArray::number(uid) + " (UID BODY.PEEK[HEADER])");
    for (const ImapFetchItem &it : fetchItems(r))
        if (it.uid == uid && it.hasBody)
            return it.body;
    throw MailError(MailErrorKind::Server, QStringLiteral("%1: no message with UID %2").arg(m_conn.serverLabel()).arg(uid));
}

QByteArray ImapClient::fetchMessage(qint64 seq)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    const Reply r = runText("FETCH " + QByteArray::number(seq) + " (BODY.PEEK[])");
    for (const ImapFetchItem &it : fetchItems(r))
        if (it.seq == seq && it.hasBody)
            return it.body;
    throw MailError(MailErrorKind::Server, QStringLiteral("%1: no message number %2").arg(m_conn.serverLabel()).arg(seq));
}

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
    const Reply r = run(parts);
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
    if (!hasCapability(QStringLiteral("UIDPLUS")))
        throw MailError(MailErrorKind::Server, QStringLiteral("%1: the server offers no UID EXPUNGE").arg(m_conn.serverLabel()));
    runText("UID EXPUNGE " + uidSet.toLatin1());
}

QList<quint32> ImapClient::uidSearchHeader(const QString &field, const QString &value)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    const QByteArray v = value.toUtf8();
    bool ascii = std::all_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    QList<Part> parts{Part{ascii ? QByteArray("UID SEARCH HEADER") : QByteArray("UID SEARCH CHARSET UTF-8 HEADER"), false},
                      stringArg(field.toUtf8()), stringArg(v)};
    const Reply r = run(parts);
    QList<quint32> out;
    for (const Untagged &u : r.untagged)
        if (u.kind == "SEARCH")
            for (const Token &t : u.tokens)
                out << t.text.toUInt();
    return out;
}

void ImapClient::createMailbox(const QString &mailbox)
{
    ConnectionUse use(m_conn);
    ensureOpen();
    run({Part{"CREATE", false}, mailboxArg(mailbox)});
}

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
