/*
 * Converts mail rules between RuleRecord and JSON text, writes their readable summaries, and
 * stores them in the emailrule table. RuleJson writes every field in a fixed order as indented
 * ASCII JSON. ParseRuleJson reads that text back leniently, keeping the record's defaults for keys
 * that are missing. RuleSummary and the AlwaysMove helpers build the rulename and rulememo texts
 * that go into a RuleRow next to the JSON. The table functions work on a caller's connection and
 * throw std::runtime_error when an insert returns no key or an update touches no row.
 */
#include "Public/rules/MailRule.h"

#include "Public/core/JsonFields.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace mt::rules {

namespace {

using ordered_json = nlohmann::ordered_json;

const QString kSection = QStringLiteral("3001");

QString T(int key, const char *def) { return LangText(kSection, QString::number(key), QString::fromUtf8(def)); }

std::string str(const QString &s) { return s.toStdString(); }

// Indented, and ASCII only: every other character as \uXXXX (surrogate pairs beyond the BMP).
QString dumpRecord(const ordered_json &j)
{
    // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so any rule
    // text can still be dumped.
    return QString::fromStdString(j.dump(2, ' ', true, nlohmann::json::error_handler_t::replace));
}

// Older writers left numbers or texts where booleans are written now.
bool flag(const ordered_json &obj, const char *key, bool def)
{
    // Worked cases: missing or null gives def; 2.5 gives true; " TRUE " and "1" give true; "yes"
    // and 0 give false; an array or object gives def.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return def;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string()) {
        const QString t = TrimText(QString::fromStdString(it->get<std::string>())).toLower();
        return t == QLatin1String("true") || t == QLatin1String("1");
    }
    return def;
}

QString text(const ordered_json &obj, const char *key, const QString &def = {})
{
    // The default is used only when the key is absent; a present key, even null, goes to
    // mt::json::text.
    return obj.contains(key) ? mt::json::text(obj, key) : def;
}

} // namespace

QString FieldCaption(int field)
{
    // Unknown field codes give an empty caption, so a summary line shows nothing where the field
    // name would be.
    switch (field) {
    case FieldSender: return QStringLiteral("发件人");
    case FieldRecipients: return QStringLiteral("收件人");
    case FieldSubject: return QStringLiteral("邮件主题");
    case FieldCc: return QStringLiteral("抄送人");
    default: return {};
    }
}

QString OperatorCaption(int op)
{
    switch (op) {
    case OpContains: return QStringLiteral("包含");
    case OpNotContains: return QStringLiteral("不包含");
    default: return {};
    }
}

// Insertion order into ordered_json fixes the key order of the output; f1 and f2 are written as
// decimal texts.
QString RuleJson(const RuleRecord &r)
{
    ordered_json j;
    j["rulename"] = str(r.rulename);
    j["rec"] = r.rec;
    j["send"] = r.send;
    j["zxtj"] = str(r.zxtj);
    ordered_json list = ordered_json::array();
    for (const RuleCondition &c : r.rulelist) {
        ordered_json cond;
        cond["f1"] = str(QString::number(c.field));
        cond["f2"] = str(QString::number(c.op));
        // A condition value longer than MaxConditionValue characters is cut to that length.
        cond["f3"] = str(c.value.left(MaxConditionValue));
        list.push_back(std::move(cond));
    }
    j["rulelist"] = std::move(list);
    j["rulerun"] = r.rulerun;
    j["movemail"] = r.movemail;
    j["movepath"] = str(r.movepath);
    j["movefolderid"] = str(r.movefolderid);
    j["movefolderpopid"] = str(r.movefolderpopid);
    j["autofwmail"] = r.autofwmail;
    j["autofwmailadds"] = str(r.autofwmailadds);
    j["aotofwdel"] = r.aotofwdel;
    j["aotore"] = r.aotore;
    j["aotoretext"] = str(r.aotoretext);
    return dumpRecord(j);
}

bool ParseRuleJson(const QString &textIn, RuleRecord &out)
{
    const QByteArray bytes = textIn.toUtf8();
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // the function returns false and out is left untouched.
    const ordered_json j = ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object())
        return false;
    // A key that is missing keeps the record's default: never "delete" for lack of rulerun.
    RuleRecord r;
    r.rulename = text(j, "rulename", r.rulename);
    r.rec = flag(j, "rec", r.rec);
    r.send = flag(j, "send", r.send);
    r.zxtj = text(j, "zxtj", r.zxtj);
    if (auto it = j.find("rulelist"); it != j.end() && it->is_array()) {
        for (const auto &c : *it) {
            if (!c.is_object())
                continue;
            RuleCondition cond;
            // A condition missing f1 or f2 gets -1, which matches no caption in FieldCaption or
            // OperatorCaption.
            cond.field = int(mt::json::integer(c, "f1", -1));
            cond.op = int(mt::json::integer(c, "f2", -1));
            cond.value = mt::json::text(c, "f3");
            // Entries that are not objects were skipped above; a rulelist that is missing or not
            // an array leaves the list empty.
            r.rulelist << cond;
        }
    }
    r.rulerun = flag(j, "rulerun", r.rulerun);
    r.movemail = flag(j, "movemail", r.movemail);
    r.movepath = text(j, "movepath", r.movepath);
    r.movefolderid = text(j, "movefolderid", r.movefolderid);
    r.movefolderpopid = text(j, "movefolderpopid", r.movefolderpopid);
    r.autofwmail = flag(j, "autofwmail", r.autofwmail);
    r.autofwmailadds = text(j, "autofwmailadds", r.autofwmailadds);
    r.aotofwdel = flag(j, "aotofwdel", r.aotofwdel);
    r.aotore = flag(j, "aotore", r.aotore);
    r.aotoretext = text(j, "aotoretext", r.aotoretext);
    // out is assigned only here, after every field is read, so a failed parse never changes the
    // caller's record.
    out = r;
    return true;
}

QString RuleSummary(const RuleRecord &r)
{
    const auto answer = [](bool on) { return on ? T(250, "是") : T(249, "否"); };
    QStringList lines;
    // Each caption is looked up through T, which passes the Chinese text as def.
    lines << T(251, "触发时机: 接收") + QStringLiteral(" = ") + answer(r.rec) + QLatin1Char(' ') + T(252, "发送")
                 + QStringLiteral("= ") + answer(r.send);
    // zxtj "1" means all conditions, "2" means any condition, and every other value, including
    // empty, reads as unconditional.
    if (r.zxtj == QLatin1String("1"))
        lines << T(253, "执行条件: 满足所有条件");
    else if (r.zxtj == QLatin1String("2"))
        lines << T(254, "执行条件: 满足任一条件");
    else
        lines << T(255, "执行条件: 无条件限制");
    int n = 0;
    for (const RuleCondition &c : r.rulelist)
        lines << T(256, "条件") + QStringLiteral("(%1): ").arg(++n) + FieldCaption(c.field) + QStringLiteral(" [")
                     + OperatorCaption(c.op) + QStringLiteral("] = ") + c.value;
    // Only one action line appears: a move needs both rulerun and movemail, a delete needs rulerun
    // off. When rulerun is on and movemail off, no action line is added.
    if (r.rulerun && r.movemail)
        lines << T(257, "执行移动邮件 移动到") + QStringLiteral("：") + r.movepath;
    else if (!r.rulerun)
        lines << T(258, "执行删除邮件");
    // Lines are joined with CR LF and there is no trailing line end.
    return lines.join(QStringLiteral("\r\n"));
}

QString AlwaysMoveRuleName(const QString &address)
{
    return QStringLiteral("发件人中 包含 \"") + address + QLatin1Char('"');
}

// Keys left out here (send, autofwmail, aotore and the rest) keep RuleRecord's defaults when
// ParseRuleJson reads this text. Unlike RuleJson, the address is not cut to MaxConditionValue.
QString AlwaysMoveRuleJson(const QString &address, const QString &path, const QString &folderId, const QString &popId)
{
    ordered_json j;
    j["movepath"] = str(path);
    j["movemail"] = true;
    j["rec"] = true;
    j["movefolderpopid"] = str(popId);
    j["rulename"] = str(AlwaysMoveRuleName(address));
    ordered_json cond;
    cond["f3"] = str(address);
    cond["f2"] = "0";
    cond["f1"] = "0";
    j["rulelist"] = ordered_json::array({cond});
    j["rulerun"] = true;
    j["zxtj"] = "1";
    j["movefolderid"] = str(folderId);
    return dumpRecord(j);
}

QString AlwaysMoveRuleMemo(const QString &address, const QString &path)
{
    // The memo text is fixed here and not looked up through T.
    return QStringLiteral("触发时机: 接收 = 是 发送= 否\r\n执行条件: 满足所有条件\r\n条件(1): 发件人 [包含] = ") + address
        + QStringLiteral("\r\n执行移动邮件 移动到: ") + path;
}

// ---- the table ------------------------------------------------------------------------------

namespace {

RuleRow rowOf(const mt::db::Result &r, int i)
{
    RuleRow row;
    row.rulekey = r.toInt(i, QStringLiteral("rulekey"));
    row.popid = r.toInt(i, QStringLiteral("popid"));
    // Booleans are stored as integers, and any nonzero value counts as true.
    row.send = r.toInt(i, QStringLiteral("send")) != 0;
    row.rec = r.toInt(i, QStringLiteral("rec")) != 0;
    row.rulename = r.text(i, QStringLiteral("rulename"));
    row.rulejson = r.text(i, QStringLiteral("rulejson"));
    row.rulememo = r.text(i, QStringLiteral("rulememo"));
    return row;
}

// Both SELECTs use this list so that rowOf finds every column it reads.
const QString kColumns = QStringLiteral("rulekey, popid, send, rec, rulename, rulejson, rulememo");

} // namespace

qint64 InsertRule(mt::db::Connection &conn, const RuleRow &row)
{
    // The key comes from the table's sequence, booleans are written as 1 or 0, and RETURNING gives
    // the new key back.
    const mt::db::Result r = conn.exec(
        QStringLiteral("INSERT INTO emailrule (rulekey, popid, send, rec, rulename, rulejson, rulememo) "
                       "VALUES (nextval('emailrule_rulekey_seq'::regclass), $1, $2, $3, $4, $5, $6) RETURNING rulekey"),
        {row.popid, row.send ? 1 : 0, row.rec ? 1 : 0, row.rulename, row.rulejson, row.rulememo});
    // When the result does not have exactly one row, the key is 0, which then raises an error.
    const qint64 key = r.rowCount() == 1 ? r.toInt(0, QStringLiteral("rulekey")) : 0;
    if (key <= 0)
        throw std::runtime_error("the rule was stored without a key");
    return key;
}

void UpdateRule(mt::db::Connection &conn, const RuleRow &row)
{
    const mt::db::Result r = conn.exec(QStringLiteral("UPDATE emailrule SET popid = $2, send = $3, rec = $4, rulename = $5, "
                                                      "rulejson = $6, rulememo = $7 WHERE rulekey = $1"),
                                       {row.rulekey, row.popid, row.send ? 1 : 0, row.rec ? 1 : 0, row.rulename, row.rulejson,
                                        row.rulememo});
    // A key that matches no row gives zero affected rows and raises an error.
    if (r.affectedRows() != 1)
        throw std::runtime_error("the rule no longer exists");
}

void DeleteRule(mt::db::Connection &conn, qint64 rulekey)
{
    // The affected-row count is not checked, so deleting a key that does not exist passes
    // silently.
    conn.exec(QStringLiteral("DELETE FROM emailrule WHERE rulekey = $1"), {rulekey});
}

std::vector<RuleRow> AccountRules(mt::db::Connection &conn, qint64 popid)
{
    const mt::db::Result r =
        conn.exec(QStringLiteral("SELECT %1 FROM emailrule WHERE popid = $1 ORDER BY rulekey").arg(kColumns), {popid});
    std::vector<RuleRow> out;
    out.reserve(size_t(r.rowCount()));
    for (int i = 0; i < r.rowCount(); ++i)
        out.push_back(rowOf(r, i));
    return out;
}

std::optional<RuleRow> RuleByKey(mt::db::Connection &conn, qint64 rulekey)
{
    const mt::db::Result r = conn.exec(QStringLiteral("SELECT %1 FROM emailrule WHERE rulekey = $1").arg(kColumns), {rulekey});
    // No matching row gives nullopt.
    if (r.rowCount() != 1)
        return std::nullopt;
    return rowOf(r, 0);
}

} // namespace mt::rules
