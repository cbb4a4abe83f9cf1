#pragma once
// The customer base data without widgets: the six kinds the editor shows (customer types,
// sources and grades; follow-up labels, stages and ways), where each is stored, what a new
// row starts with, and deleting a row only while nothing refers to it.
//
// Three numberings meet here and are easy to mix up: the tab's position (also the page
// index the tools menu opens), the kind number the toolbar actions go by, and the dtype of
// the dictionaries rows.
#include <QString>
#include <QVariantMap>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::customers {

struct BaseColumn
{
    const char *column;
    const char *key; // caption, section "1002"
    const char *def;
};

struct BaseKind
{
    int page;           // tab position
    int kind;           // what the toolbar actions switch on
    const char *tabKey; // tab caption, section "1002"
    const char *tabDef;
    const char *table;
    const char *keyColumn;
    const char *nameColumn;
    int dtype;          // dictionaries.dtype, -1 for the other tables
    const char *usageTable;  // where a row of this kind is referred to
    const char *usageColumn;
    const char *refusalKey; // what the refusal names, section "1002"
    const char *refusalDef;
    std::vector<BaseColumn> columns;
};

// In tab order.
const std::vector<BaseKind> &BaseKinds();
const BaseKind &BaseKindOfPage(int page);
const BaseKind &BaseKindOfKind(int kind);

// The editor's statement for the kind and its parameters.
QString BaseSelectSql(const BaseKind &k);
QVariantList BaseSelectParams(const BaseKind &k);
// What "添加" presets in a new row: "Status" 0 for types, the dtype for dictionaries rows.
QVariantMap BaseNewRow(const BaseKind &k);
// The statement that finds a use of the row ($1 = its key).
QString BaseUsageSql(const BaseKind &k);
bool BaseRowInUse(mt::db::Connection &conn, const BaseKind &k, qint64 id);

// Deletes the row unless something refers to it, check and delete in one transaction that
// no save can slip into. False (nothing deleted) when the row is in use.
bool DeleteBaseRow(mt::db::Connection &conn, const BaseKind &k, qint64 id);

// Language texts of section "1002" (keys as written there: "01", "001", "100").
QString HelmText(const char *key, const QString &def);
// "删除失败【name】<what refers to it>！"
QString BaseRefusal(const BaseKind &k, const QString &name);

} // namespace mt::customers
