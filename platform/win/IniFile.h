#pragma once
// INI files with the semantics of the Windows profile routines: section and key names
// compared case-insensitively and trimmed, the first match wins, raw values (text after
// the first '=', trimmed, one pair of surrounding quotes removed), ';' comment lines kept.
// Read as UTF-16/UTF-8 (BOM or valid UTF-8) else GB18030; written back in the file's own
// encoding and line-break style (UTF-8, LF for new files), every other line byte for byte.
// Each write is read-modify-write under an exclusive flock on "<file>.lock", written to a
// temporary file and renamed into place; readers take the shared lock. Safe across
// processes and threads.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace mt {

// The parsed content of one INI file; edits keep every untouched line as it was.
class IniDocument
{
public:
    IniDocument();
    ~IniDocument();
    IniDocument(const IniDocument &);
    IniDocument &operator=(const IniDocument &);

    static IniDocument fromBytes(const QByteArray &bytes);
    QByteArray toBytes() const;

    bool hasSection(const QString &section) const;
    bool hasKey(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &def = {}) const;
    QStringList sections() const;
    QStringList keys(const QString &section) const;

    // Replaces the key's line in place, appends a missing key at the end of its section,
    // a missing section at the end of the file. An empty value writes "key=".
    void setValue(const QString &section, const QString &key, const QString &value);
    bool removeKey(const QString &section, const QString &key);
    bool removeSection(const QString &section);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class IniFile
{
public:
    explicit IniFile(const QString &path);

    const QString &path() const { return m_path; }

    QString readString(const QString &section, const QString &key, const QString &def = {}) const;
    // Whole decimal number, else def.
    int readInt(const QString &section, const QString &key, int def = 0) const;
    bool readBool(const QString &section, const QString &key, bool def = false) const;
    QStringList sections() const;
    QStringList keys(const QString &section) const;
    bool hasKey(const QString &section, const QString &key) const;

    // Each returns false (and sets lastError) when the file cannot be written. An empty
    // section or key writes nothing and returns true; a key holding '=' or a line break (or a
    // section holding ']') is refused; line breaks inside a value are written as blanks, so a
    // value can never start a new key or section.
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInt(const QString &section, const QString &key, int value);
    bool deleteKey(const QString &section, const QString &key);
    bool eraseSection(const QString &section);

    // Read-modify-write under one exclusive lock: fn sees the current content and
    // returns true when the document must be written back.
    bool transact(const std::function<bool(IniDocument &doc)> &fn);

    // A snapshot read under the shared lock.
    IniDocument load() const;

    QString lastError() const { return m_lastError; }

private:
    QString m_path;
    QString m_lastError;
};

} // namespace mt
