#pragma once
// A throwaway program folder holding copies of the built programs and libraries (copies,
// not links: a program finds its folder from its own resolved path).
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QProcess;

namespace mt::test {

class ProgramFolder
{
public:
    // subPath lets a test put the folder below names with capitals or blanks.
    explicit ProgramFolder(const QString &subPath = QStringLiteral("MailTarvo"));
    QString path() const { return m_path; }           // with trailing '/'
    QString file(const QString &name) const { return m_path + name; }
    // Copies an extra program into the folder under another name (e.g. a stand-in Host).
    void install(const QString &sourcePath, const QString &name) const;
    // The build's helper tools (build/tests/<name>).
    static QString toolPath(const QString &name);
    // Starts the folder's Host (a stand-in one in tests and benches) and waits until it
    // says it is ready; false when it did not start or say so within timeoutMs.
    bool startHost(QProcess &host, int timeoutMs = 5000) const;
    // Starts the folder's LetterLens as the host starts it, its errors shown with the
    // test's; false when it did not start within timeoutMs.
    bool startLens(QProcess &lens, int timeoutMs = 5000) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace mt::test
