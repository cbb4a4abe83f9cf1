#pragma once
// The saved enterprise address books (Storage/TarvoEa/<domain>.xml, one `info` element a
// line under the root `address`): their people and mailing lists as searchable rows, and
// each book as a tree of departments, groups and the mailing-list section.
#include "Public/compose/AddressFields.h"

#include <QString>
#include <optional>
#include <vector>

namespace mt::compose {

// The attributes of one `info` line.
struct EaInfo
{
    QString type, id, name, parent, list, remark;
};

// One line parsed on its own as an `info` element, repaired once when it is not
// well-formed. nullopt: not an `info` element, or still broken (*broken set).
std::optional<EaInfo> ParseEaLine(const QString &line, bool *broken = nullptr);

// A person or mailing list of a book.
struct EaRow
{
    int mid = 0;       // running number from 1 in load order
    int book = 0;      // index of its book
    QString name, email, domain;
    int parentId = -1; // -1 when the parent is not a number
    QString eaType;    // "child", "groupchild" or "letterroll"
    PinyinKey key;     // pinyin of the name
};

// A node of a book's tree. Departments ("addressbegin") and groups ("groupbegin") hold
// their members, the mailing-list section ("letterrollbegin") its lists; the top node
// (type empty) shows the domain.
struct EaNode
{
    QString text;
    EaInfo info;
    bool person = false;   // carries an address (the person or list icon)
    int parent = -1;       // index of the parent node in the book; -1 under the top node
};

struct EaBook
{
    QString domain;
    QString path;
    std::vector<EaNode> nodes;  // parents before their children
};

struct EnterpriseBooks
{
    std::vector<EaBook> books;
    std::vector<EaRow> rows;
};

// Every .xml file under the folder (subfolders too) is one book; its domain is the file
// name without extension. Broken lines are skipped and logged.
EnterpriseBooks LoadEnterpriseBooks(const QString &folder);
// The program folder's Storage/TarvoEa.
QString EnterpriseBookFolder();

// The rows a tree node stands for: the whole book for the top node (node -1), a
// department's or group's direct members, one person, one list, or every list of the
// mailing-list section.
std::vector<const EaRow *> EaListRows(const EnterpriseBooks &books, int book, int node);
// Rows whose name or address contains the text (case ignored, taken literally) or whose
// name's pinyin does, in load order; an empty text gives every row.
std::vector<const EaRow *> SearchEaRows(const EnterpriseBooks &books, const QString &text);

} // namespace mt::compose
