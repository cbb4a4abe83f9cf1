/*
 * Holds the runtime library's shared helpers. Folder paths are all rooted at the program folder,
 * which is found once and can be overridden for tests. The log appends single lines to a monthly
 * file under a thread mutex and an inter-process flock. INI reads go through one parsed-and-cached
 * copy of the language file, or a fresh IniFile read for any other file. Text, date, address, DNS,
 * account and process helpers follow. Most of them log their failures and return empty values
 * instead of throwing.
 */
#include "Public/core/uQvunit.h"
#include "Public/core/HelpSite.h"

#include <QUrl>

#include "Public/mime/AddressList.h"
#include "Public/core/Globals.h"
#include "platform/db/Db.h"
#include "platform/win/IniFile.h"
#include "platform/win/System.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex g_exeMutex;
// When set, this takes the place of the discovered program folder for every later GetExePath call.
QString g_exeOverride;

QString withSlash(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// A folder under the program folder, created when missing; the path keeps a trailing '/'.
QString programSubDir(const QString &name)
{
    // GetExePath already ends in '/', so "log" becomes "<program>/log/".
    const QString dir = GetExePath() + name + QLatin1Char('/');
    DirCreate(dir);
    return dir;
}

// Orders log writes between threads of this process; the flock in appendLogLine orders them
// between processes.
QMutex g_logMutex;

// One line, one write() under an flock: the other process appending to the same monthly
// file never sees half a line, and the file is closed on every path.
void appendLogLine(const QString &path, const QByteArray &line)
{
    const QByteArray native = QFile::encodeName(path);
    // O_APPEND puts each write at the current end of the file, even while another process is
    // appending. A newly created file is readable and writable by its owner only.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Retries when a signal interrupts the wait for the lock.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    qsizetype done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from the offset reached.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += n;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// A log entry is one line: line breaks and tabs inside the text (a server's or the
// database's multi-line error) become blanks, a CR LF pair one blank.
QString oneLogLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text.at(i).unicode()) {
        // "a\r\nb\tc" becomes "a b c": the CR LF pair gives one blank, not two.
        case '\r':
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1Char(' ');
            break;
        // 0x85, 0x2028 and 0x2029 are Unicode's next-line, line-separator and paragraph-separator
        // characters.
        case '\n': case '\t': case '\v': case '\f': case 0x85: case 0x2028: case 0x2029:
            out += QLatin1Char(' ');
            break;
        default:
            out += text.at(i);
        }
    }
    return out;
}

bool isForbiddenFileNameChar(QChar c)
{
    switch (c.unicode()) {
    case 0: case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- Folders -------------------------------------------------------------

QString GetExePath()
{
    {
        QMutexLocker lock(&g_exeMutex);
        // The override is checked under the mutex on every call, so a test can change it at any
        // time.
        if (!g_exeOverride.isEmpty())
            return g_exeOverride;
    }
    // The procfs link works before (and without) an application object. A running
    // program's file stays where it started (an update replacing it only marks the link
    // deleted), so it is read once: every path of the program folder starts here.
    static const QString folder = [] {
        const QString exe = mt::processExePath(::getpid());
        return exe.isEmpty() ? QString() : withSlash(QFileInfo(exe).absolutePath());
    }();
    // When the procfs lookup gave nothing, the empty result is cached. Every call then falls back
    // to the current directory as it is at that moment.
    return folder.isEmpty() ? withSlash(QDir::currentPath()) : folder;
}

void SetExePathForTesting(const QString &dir)
{
    QMutexLocker lock(&g_exeMutex);
    // A relative dir is made absolute against the current directory. An empty dir clears the
    // override.
    g_exeOverride = dir.isEmpty() ? QString() : withSlash(QDir(dir).absolutePath());
}

QString GetLogPath() { return programSubDir(QStringLiteral("log")); }

QString GetTempDir() { return programSubDir(QStringLiteral("Temp")); }

QString AttaPathTemp()
{
    const QString dir = GetExePath() + QStringLiteral("Temp/display/");
    QString err;
    // Made owner-only. On failure the reason is logged and "" is returned, so callers must check
    // for an empty path.
    if (!mt::makeOwnerOnlyDir(dir, &err)) {
        wLog(QStringLiteral("Hunit AttaPathTemp --") + err);
        return {};
    }
    return dir;
}

QString GetStorageDir(const QString &name)
{
    // No trailing slash, and the account folder is created as a side effect. GetMailFilePath("3",
    // "Inbox", "x.eml") gives "<program>/Storage/3/Mails/Inbox/x.eml", but only Storage/3 is
    // created.
    const QString dir = GetExePath() + QStringLiteral("Storage/") + name;
    DirCreate(dir);
    return dir;
}

QString GetMailFilePath(const QString &account, const QString &folder, const QString &file)
{
    return GetStorageDir(account) + QStringLiteral("/Mails/") + folder + QLatin1Char('/') + file;
}

QString GetOptionDir() { return programSubDir(QStringLiteral("Option")); }

// ---- Log -----------------------------------------------------------------

QString MonthlyLogPath()
{
    // Named after the current year and month as six digits; it is the same file wLog writes to.
    return GetExePath() + QStringLiteral("log/") + QDate::currentDate().toString(QStringLiteral("yyyyMM"))
        + QStringLiteral(".log");
}

void wLog(const QString &text)
{
    // Every exception is swallowed, so logging never throws into the caller.
    try {
        // Written here rather than handed to the main thread: same order per thread, and
        // no deadlock while the main thread waits for the calling worker.
        QMutexLocker lock(&g_logMutex);
        const QDateTime now = QDateTime::currentDateTime();
        const QString dir = GetExePath() + QStringLiteral("log/");
        // Not DirCreate: its failure would log again.
        if (!QFileInfo(dir).isDir() && !mt::makeOwnerOnlyDir(dir, nullptr))
            return;
        const QString path = dir + now.date().toString(QStringLiteral("yyyyMM")) + QStringLiteral(".log");
        // Each entry reads "yyyy-MM-dd HH:mm:ss", two blanks, the text flattened to one line, then
        // LF.
        QByteArray line = DateTimeToText(now).toUtf8();
        line += "  ";
        line += oneLogLine(text).toUtf8();
        line += '\n';
        appendLogLine(path, line);
    } catch (...) {
    }
}

// ---- Files and folders ---------------------------------------------------

void DirCreate(const QString &path)
{
    // An existing folder returns at once. A failure is logged and then ignored.
    if (QFileInfo(path).isDir())
        return;
    QString err;
    if (!mt::makeOwnerOnlyDir(path, &err)) {
        wLog(QStringLiteral("DirCreate --") + path + QStringLiteral(" -- ") + err);
        return;
    }
    GrantEveryone(path);
}

void GrantEveryone(const QString &)
{
    // Folders stay owner-only: a mail store readable and writable by every user of the
    // machine is not something to hand out.
}

QString GetFileCharSet(const QString &file)
{
    QFile f(file);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return {};
    // Reads at most the first 64 KiB line. The UTF-8 byte-order mark and the line break are
    // dropped before the value is taken.
    QByteArray line = f.readLine(64 * 1024);
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    QString text = QString::fromUtf8(line).toUpper();
    // Keeps what follows the first '=' and drops its last character: "charset=utf-8;" gives
    // "UTF-8". With no '=', the whole line loses its last character. A missing file gives "".
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq >= 0)
        text = text.mid(eq + 1);
    text.chop(1);
    return text;
}

QStringList GetXmlFiles(const QString &folder)
{
    QStringList out;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return out;
    // Walks every subfolder and includes hidden files.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Lower case only for the test; the path itself is used to open the file.
        if (path.toLower().contains(QStringLiteral(".xml")))
            out << path;
    }
    out.sort();
    return out;
}

qint64 DiskFreeMB(const QString &path)
{
    const qint64 bytes = mt::diskFreeBytes(path);
    // An error (a negative value) counts as 0. The shift rounds down to whole MiB: 1,572,864 bytes
    // give 1.
    return bytes < 0 ? 0 : bytes >> 20;
}

// ---- INI files and language texts -----------------------------------------

QString HelpPageUrl(const QString &page)
{
    QUrl base(ReadIniFile(GetOptionDir() + QStringLiteral("Listlayout.ini"), QStringLiteral("OthSet"), QStringLiteral("HelpSite")).trimmed());
    const QString scheme = base.scheme().toLower();
    // Only an absolute http or https address with a host is accepted. Anything else gives "".
    if (!base.isValid() || base.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    if (!base.path().endsWith(QLatin1Char('/')))
        base.setPath(base.path() + QLatin1Char('/'));
    return base.resolved(QUrl(page)).toString();
}

namespace {

// Windows ask the language file for captions as they paint: it is parsed once and again only
// when the file on disk changes (another inode, size or change time).
QString LanguageValue(const QString &file, const QString &section, const QString &key, const QString &def)
{
    // A one-entry cache: reading another language file replaces it.
    struct Parsed
    {
        QString path;
        struct stat st{};
        mt::IniDocument doc;
    };
    static QMutex mutex;
    static Parsed cached;
    struct stat st{};
    // stat runs before the mutex is taken. A file that cannot be stat'ed gives def without a log
    // line.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return def;
    const auto same = [](const struct stat &a, const struct stat &b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
               && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
               && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    };
    QMutexLocker lock(&mutex);
    if (cached.path != file || !same(cached.st, st)) {
        QFile f(file);
        // On an open failure the old cache is left as it was, and the next call stats the file and
        // tries again.
        if (!f.open(QIODevice::ReadOnly)) {
            wLog(QStringLiteral("function  ReadIniFile:") + f.errorString());
            return def;
        }
        // The language file is UTF-8 whatever its bytes look like: re-encode so the
        // INI parser never falls back to GB18030.
        const QByteArray utf8 = QString::fromUtf8(f.readAll()).toUtf8();
        cached = Parsed{file, st, mt::IniDocument::fromBytes(utf8)};
    }
    return cached.doc.value(section, key, def);
}

} // namespace

QString ReadIniFile(const QString &file, const QString &section, const QString &key, const QString &def)
{
    try {
        // Any path containing "Languages" goes through the cache. Every other file is parsed again
        // on each call.
        if (file.contains(QStringLiteral("Languages")))
            return LanguageValue(file, section, key, def);
        const QFileInfo fi(file);
        // A file that exists but cannot be read is logged and gives def. A missing file is left to
        // IniFile.
        if (fi.exists() && !fi.isReadable()) {
            wLog(QStringLiteral("function  ReadIniFile:") + QStringLiteral("cannot read ") + file);
            return def;
        }
        return mt::IniFile(file).readString(section, key, def);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("function  ReadIniFile:") + QString::fromUtf8(e.what()));
    } catch (...) {
        wLog(QStringLiteral("function  ReadIniFile:") + QStringLiteral("unknown error"));
    }
    return def;
}

void WriteIniFile(const QString &file, const QString &section, const QString &key, const QString &value)
{
    // An empty file, section or key is skipped without a log line.
    if (file.isEmpty() || section.isEmpty() || key.isEmpty())
        return;
    QString message;
    try {
        mt::IniFile ini(file);
        if (ini.writeString(section, key, value))
            return;
        message = ini.lastError();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("unknown error");
    }
    wLog(QStringLiteral("function  WriteIniFile:") + message + QStringLiteral(" ,IniFile :") + file
         + QStringLiteral(",Section :") + section + QStringLiteral(",Value :") + value);
}

QString LanguageFilePath()
{
    return GetExePath() + QStringLiteral("Languages/Language.ini");
}

void InitLanguagesInIPath()
{
    // A path set earlier is kept; only an empty one is filled in.
    if (LanguagesInIPath.isEmpty())
        LanguagesInIPath = LanguageFilePath();
}

QString LangText(const QString &section, const QString &key, const QString &def)
{
    // Read once into a local, so the check and the read use the same path.
    const QString path = LanguagesInIPath;
    if (path.isEmpty())
        return def;
    return ReadIniFile(path, section, key, def);
}

// ---- GUID texts ----------------------------------------------------------------

QString NewGuid() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

// 32 upper-case hexadecimal digits with no braces or dashes.
QString NewGuidPlain() { return QUuid::createUuid().toString(QUuid::Id128).toUpper(); }

// 8-4-4-4-12 upper-case digits with no braces.
QString GuidNoBraces() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// ---- Texts -----------------------------------------------------------------

QString ValidFileName(const QString &text, const QString &replacement)
{
    // The replacement may be longer than one character. "a:b." with "_" gives "a_b", and "..."
    // loses one dot to become "..", which is then replaced by "_".
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (isForbiddenFileNameChar(c))
            out += replacement;
        else
            out += c;
    }
    if (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('.')))
        out.chop(1);
    // "." and ".." name the folder itself or its parent, never a file of its own.
    if (out.isEmpty() || out == QStringLiteral(".") || out == QStringLiteral(".."))
        out = QStringLiteral("_");
    return out;
}

QString NilToZero(const QString &text) { return text.isEmpty() ? QStringLiteral("0") : text; }

QString GetLastChar(const QString &text) { return text.isEmpty() ? QString() : text.right(1); }

// One-based position of the last '/', 0 when there is none: "a/b" gives 2, which is also the index
// where the name starts.
int LastSlashPos(const QString &text) { return int(text.lastIndexOf(QLatin1Char('/'))) + 1; }

QString SizeToStr(qint64 bytes)
{
    constexpr qint64 KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    // 1536 bytes give "1.50", and the stripping makes "1.5 K". 2048 bytes give "2.00", which
    // becomes "2 K".
    auto fmt = [](double v, const char *unit) {
        // "0.##": at most two decimals, no trailing zeros, '.' whatever the locale.
        QString s = QString::number(v, 'f', 2);
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
        return s + QLatin1Char(' ') + QLatin1String(unit);
    };
    if (bytes >= GiB)
        return fmt(double(bytes) / double(GiB), "G");
    if (bytes >= MiB)
        return fmt(double(bytes) / double(MiB), "M");
    if (bytes >= KiB)
        return fmt(double(bytes) / double(KiB), "K");
    // Every size below 1 KiB, 0 included, shows as "1 K".
    return QStringLiteral("1 K");
}

QString TrimText(const QString &text)
{
    qsizetype b = 0, e = text.size();
    // Strips every code unit up to 0x20 (control characters and the blank). Other Unicode spaces
    // such as U+00A0 stay, unlike QString::trimmed.
    while (b < e && text.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

QString LowerText(const QString &text) { return text.toLower(); }

bool ContainsText(const QString &haystack, const QString &needle)
{
    // An empty needle gives false, although QString::contains reports true for it.
    return !needle.isEmpty() && haystack.contains(needle);
}

// ---- Dates -------------------------------------------------------------------

QString DateTimeToText(const QDateTime &dt)
{
    if (!dt.isValid())
        return {};
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime TextToDateTime(const QString &text)
{
    const QString t = TrimText(text);
    // The full "yyyy-MM-dd HH:mm:ss" form is tried first, then a bare date at midnight. Anything
    // else gives an invalid QDateTime.
    QDateTime dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (dt.isValid())
        return dt;
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid())
        return d.startOfDay();
    return {};
}

// ---- Addresses ----------------------------------------------------------------

QString FirstEmail(const QString &list)
{
    const QList<MailAddress> items = ParseAddressList(list);
    return items.isEmpty() ? QString() : items.first().email;
}

bool AddressListsIntersect(const QString &listA, const QString &listB, Qt::CaseSensitivity cs)
{
    if (listA.isEmpty() || listB.isEmpty())
        return false;
    const QList<MailAddress> a = ParseAddressList(listA);
    const QList<MailAddress> b = ParseAddressList(listB);
    for (const MailAddress &x : a) {
        // Entries with no address on the A side are skipped, so two lists of bare names never
        // match.
        if (x.email.isEmpty())
            continue;
        for (const MailAddress &y : b) {
            if (x.email.compare(y.email, cs) == 0)
                return true;
        }
    }
    return false;
}

QString GetMailDomain(const QString &address)
{
    const QString a = TrimText(address).toLower();
    const int at = a.indexOf(QLatin1Char('@'));
    return at < 0 ? QString() : a.mid(at + 1);
}

QString GetHostIP(const QString &hostName)
{
    if (hostName.isEmpty())
        return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (::getaddrinfo(hostName.toUtf8().constData(), nullptr, &hints, &res) != 0 || !res)
        return {};
    QString last;
    // Only IPv4 addresses are read, and each one overwrites the last. The result is the last
    // address the resolver listed, or "" when the lookup fails.
    for (addrinfo *p = res; p; p = p->ai_next) {
        if (p->ai_family != AF_INET)
            continue;
        char buf[INET_ADDRSTRLEN] = {};
        const auto *sin = reinterpret_cast<const sockaddr_in *>(p->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf))
            last = QString::fromLatin1(buf);
    }
    ::freeaddrinfo(res);
    return last;
}

// ---- Accounts --------------------------------------------------------------------

QString GetMailUserIspop(qint64 accountId)
{
    try {
        mt::db::Connection c;
        const mt::db::Result r =
            c.exec(QStringLiteral("SELECT \"Ispop\" FROM emailuser WHERE \"Userid\" = $1"), {accountId});
        // Anything other than exactly one row gives "". Database errors are logged and also give
        // "".
        if (r.rowCount() != 1)
            return {};
        return r.text(0, QStringLiteral("Ispop"));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("GetMailUserIspop --") + QString::fromUtf8(e.what()));
    }
    return {};
}

// ---- Processes -------------------------------------------------------------------

bool KillTask(const QString &exePath)
{
    if (exePath.isEmpty())
        return false;
    // Only our own processes running exactly this file; never ourselves.
    bool ok = false;
    const qint64 self = ::getpid();
    // The result is that of the last process ended, and false when no other process runs this
    // file.
    for (qint64 pid : mt::findProcessesByExe(exePath)) {
        if (pid == self)
            continue;
        ok = mt::endProcess(pid, 2000);
    }
    return ok;
}
