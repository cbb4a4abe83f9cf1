#pragma once
// A mail rule: the record kept as JSON text in emailrule.rulejson, its summary text and
// the rows of the table. The rule editor and the always-move tool write rules; storing a
// received mail reads them (Public/store/Rules.h).
//
// The record is written with indentation and every non-ASCII character as \uXXXX; the
// reader takes what older writers left too: numbers or texts where booleans or texts
// are written now, and missing keys (their defaults).
#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace mt::db { class Connection; }

namespace mt::rules {

// Condition fields ("f1") and operators ("f2").
enum Field { FieldSender = 0, FieldRecipients = 1, FieldSubject = 2, FieldCc = 3 };
enum Operator { OpContains = 0, OpNotContains = 1 };
// Longest value ("f3") a condition keeps.
constexpr int MaxConditionValue = 500;

struct RuleCondition
{
    int field = FieldSender;   // -1 when the stored text is no number
    int op = OpContains;
    QString value;
};

struct RuleRecord
{
    QString rulename;
    bool rec = false;
    bool send = false;
    QString zxtj = QStringLiteral("1");  // "1" all conditions, "2" any one, "3" none
    QList<RuleCondition> rulelist;
    bool rulerun = true;                  // false: the rule deletes the mail
    bool movemail = false;
    QString movepath;                     // account address and folder names, '\' between
    QString movefolderid;
    QString movefolderpopid;
    bool autofwmail = false;
    QString autofwmailadds;               // comma-separated
    bool aotofwdel = true;                // true keeps the forwarded mail
    bool aotore = false;
    QString aotoretext;
};

// The record as the rule editor writes it (keys in its order).
QString RuleJson(const RuleRecord &rule);
// Reads a record; false when the text is not a JSON object (out is then untouched).
bool ParseRuleJson(const QString &text, RuleRecord &out);
// The summary shown under the rule list: one line per item, CR LF between lines.
QString RuleSummary(const RuleRecord &rule);
// Caption of a condition field (0 sender, 1 recipients, 2 subject, 3 CC); "" for others.
QString FieldCaption(int field);
QString OperatorCaption(int op);

// The rule the always-move tool saves for "mail from address goes to this folder".
QString AlwaysMoveRuleName(const QString &address);
QString AlwaysMoveRuleJson(const QString &address, const QString &path, const QString &folderId, const QString &popId);
QString AlwaysMoveRuleMemo(const QString &address, const QString &path);

// One row of emailrule.
struct RuleRow
{
    qint64 rulekey = 0;
    qint64 popid = 0;
    bool send = false;
    bool rec = false;
    QString rulename;
    QString rulejson;
    QString rulememo;
};

// A new rule under a key from emailrule_rulekey_seq, drawn by the same statement; returns
// the key. Throws mt::db::DbError when it was not stored.
qint64 InsertRule(mt::db::Connection &conn, const RuleRow &row);
// Replaces the rule's fields in place: it keeps its key and so its place in the order of
// evaluation. Throws when the statement fails or no rule has the key.
void UpdateRule(mt::db::Connection &conn, const RuleRow &row);
void DeleteRule(mt::db::Connection &conn, qint64 rulekey);
// The account's rules in the order of evaluation.
std::vector<RuleRow> AccountRules(mt::db::Connection &conn, qint64 popid);
std::optional<RuleRow> RuleByKey(mt::db::Connection &conn, qint64 rulekey);

} // namespace mt::rules
