/*
 * Edits one classification rule in a modal dialog: a name, the trigger, a match mode with a table
 * of conditions, and either a set of actions (move, forward, reply) or deleting the mail. The
 * caller sets zt and, for an existing rule, LoadJsonDBID before exec. On first show FormShow loads
 * that rule's JSON through mt::rules, and Fill spreads it over the widgets. OK runs Validate,
 * gathers the widgets into a RuleRecord with Record, and keeps its JSON in AllJson and its summary
 * in jsMemo before accepting. Row therefore only carries a rule after the dialog was accepted.
 */
#include "plugins/workbench/TFMailGuiZemx.h"

#include "Public/gui/TFBasefrom.h"
#include "Public/gui/TFELetterRoll.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/workbench/TFMailGuizeSelectMailFolder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

using mt::rules::RuleCondition;
using mt::rules::RuleRecord;

namespace {

// Column indexes of the condition table; every row holds a widget in each of these columns.
enum Col { ColField = 0, ColOp, ColValue, ColInsert, ColDelete };

// The field list in the order it is offered; the values are those stored.
const int kFieldOrder[] = {mt::rules::FieldSender, mt::rules::FieldRecipients, mt::rules::FieldCc, mt::rules::FieldSubject};

} // namespace

// Looks up the numbered text in the language group "3001", passing def as the default text.
QString TFMailGuiZemx::T(int key, const char *def)
{
    return LangText(QStringLiteral("3001"), QString::number(key), QString::fromUtf8(def));
}

TFMailGuiZemx::TFMailGuiZemx(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFMailGuiZemx"));
    setWindowTitle(T(200, "邮件分类规则"));
    setFont(TFBasefrom::FormFont());
    auto *lay = new QVBoxLayout(this);

    auto *nameRow = new QHBoxLayout;
    auto *nameLabel = new QLabel(T(201, "规则名称"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("cxTextEdit1"));
    nameLabel->setBuddy(m_name);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_name, 1);
    lay->addLayout(nameRow);

    auto *trigger = new QGroupBox(T(202, "触发时机"), this);
    auto *tl = new QHBoxLayout(trigger);
    m_rec = new QCheckBox(T(203, "接收邮件时"), trigger);
    m_rec->setObjectName(QStringLiteral("ChkRec"));
    m_send = new QCheckBox(T(204, "发送邮件时"), trigger);
    m_send->setObjectName(QStringLiteral("ChkSend"));
    // The send box is hidden, but Fill still sets it and Record and Row still read it, so a loaded
    // rule's send flag survives an edit.
    m_send->hide();
    tl->addWidget(m_rec);
    tl->addWidget(m_send);
    tl->addStretch(1);
    lay->addWidget(trigger);

    auto *cond = new QGroupBox(T(205, "执行条件"), this);
    auto *cl = new QVBoxLayout(cond);
    auto *modes = new QHBoxLayout;
    // These three radios share the group box as parent, so auto-exclusivity alone makes them one
    // choice; all conditions is checked by default.
    m_all = new QRadioButton(T(206, "满足以下所有条件"), cond);
    m_all->setObjectName(QStringLiteral("RbAll"));
    m_any = new QRadioButton(T(207, "满足以下任一条件"), cond);
    m_any->setObjectName(QStringLiteral("RbAny"));
    m_none = new QRadioButton(T(208, "无条件限制"), cond);
    m_none->setObjectName(QStringLiteral("RbNone"));
    m_all->setChecked(true);
    modes->addWidget(m_all);
    modes->addWidget(m_any);
    modes->addWidget(m_none);
    modes->addStretch(1);
    cl->addLayout(modes);
    // Five columns, one per Col value; rows are only ever created by AddCondition.
    m_table = new QTableWidget(0, 5, cond);
    m_table->setObjectName(QStringLiteral("CondTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("项目"), QStringLiteral("条件"), QStringLiteral("内容"), QString(), QString()});
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->horizontalHeader()->setSectionResizeMode(ColValue, QHeaderView::Stretch);
    m_table->setColumnWidth(ColField, 96);
    m_table->setColumnWidth(ColOp, 86);
    m_table->setColumnWidth(ColInsert, 30);
    m_table->setColumnWidth(ColDelete, 30);
    m_table->setMinimumHeight(150);
    cl->addWidget(m_table, 1);
    lay->addWidget(cond, 1);

    auto *act = new QGroupBox(T(209, "执行动作"), this);
    auto *al = new QGridLayout(act);
    m_run = new QRadioButton(T(210, "执行以下动作"), act);
    m_run->setObjectName(QStringLiteral("RbRun"));
    m_delete = new QRadioButton(T(211, "直接删除邮件"), act);
    m_delete->setObjectName(QStringLiteral("RbDelete"));
    m_run->setChecked(true);
    // All four radios in the actions box share one parent, so without these two button groups
    // run/delete and keep/delete-forwarded would exclude each other as a single set.
    auto *actions = new QButtonGroup(this);
    actions->addButton(m_run);
    actions->addButton(m_delete);
    al->addWidget(m_run, 0, 0, 1, 3);

    m_move = new QCheckBox(T(212, "移动到指定文件夹"), act);
    m_move->setObjectName(QStringLiteral("ChkMove"));
    m_target = new QLineEdit(act);
    m_target->setObjectName(QStringLiteral("EdtMoveTarget"));
    m_target->setReadOnly(true);
    m_pickTarget = new QPushButton(QStringLiteral("..."), act);
    m_pickTarget->setObjectName(QStringLiteral("BtnMoveTarget"));
    m_pickTarget->setFixedWidth(34);
    al->addWidget(m_move, 1, 0);
    al->addWidget(m_target, 1, 1);
    al->addWidget(m_pickTarget, 1, 2);

    m_forward = new QCheckBox(QStringLiteral("自动转发"), act);
    m_forward->setObjectName(QStringLiteral("ChkForward"));
    m_forwardAdds = new QLineEdit(act);
    m_forwardAdds->setObjectName(QStringLiteral("EdtForward"));
    m_pickForward = new QPushButton(QStringLiteral("..."), act);
    m_pickForward->setObjectName(QStringLiteral("BtnForward"));
    m_pickForward->setFixedWidth(34);
    al->addWidget(m_forward, 2, 0);
    al->addWidget(m_forwardAdds, 2, 1);
    al->addWidget(m_pickForward, 2, 2);
    auto *keepRow = new QHBoxLayout;
    m_keep = new QRadioButton(QStringLiteral("保留已自动转发的邮件"), act);
    m_keep->setObjectName(QStringLiteral("RbKeep"));
    m_dropForwarded = new QRadioButton(QStringLiteral("删除已自动转发的邮件"), act);
    m_dropForwarded->setObjectName(QStringLiteral("RbFwDel"));
    m_keep->setChecked(true);
    auto *keep = new QButtonGroup(this);
    keep->addButton(m_keep);
    keep->addButton(m_dropForwarded);
    keepRow->addWidget(m_keep);
    keepRow->addWidget(m_dropForwarded);
    keepRow->addStretch(1);
    al->addLayout(keepRow, 3, 1, 1, 2);

    m_reply = new QCheckBox(QStringLiteral("自动回复"), act);
    m_reply->setObjectName(QStringLiteral("ChkReply"));
    m_replyText = new QPlainTextEdit(act);
    m_replyText->setObjectName(QStringLiteral("MemoReply"));
    m_replyText->setTabChangesFocus(true);
    m_replyText->setFixedHeight(64);
    al->addWidget(m_reply, 4, 0, Qt::AlignTop);
    al->addWidget(m_replyText, 4, 1, 1, 2);
    al->addWidget(m_delete, 5, 0, 1, 3);
    al->setColumnStretch(1, 1);
    lay->addWidget(act);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(T(213, "确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    buttons->addButton(T(214, "取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("BtnCancel"));
    lay->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &TFMailGuiZemx::BtnOkClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pickTarget, &QPushButton::clicked, this, &TFMailGuiZemx::PickFolder);
    connect(m_pickForward, &QPushButton::clicked, this, &TFMailGuiZemx::PickForwardAddresses);
    // Any change to these checks or to run/delete recomputes which action controls are enabled;
    // the call below sets the starting state.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{m_run, m_delete, m_move, m_forward, m_reply})
        connect(b, &QAbstractButton::toggled, this, &TFMailGuiZemx::UpdateEnabled);
    UpdateEnabled();
    resize(620, 600);
    m_name->setFocus();
}

void TFMailGuiZemx::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // FormShow runs only on the first show, after the caller has set zt and LoadJsonDBID; later
    // shows keep what the user entered.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TFMailGuiZemx::FormShow()
{
    if (zt == 2) {
        bool ok = false;
        // A key that is blank, not a number, or not above 0 loads nothing and leaves the form
        // empty.
        const qint64 key = TrimText(LoadJsonDBID).toLongLong(&ok);
        if (ok && key > 0)
            LoadRule(key);
    } else {
        // A new rule acts on received mail unless the user says otherwise.
        m_rec->setChecked(true);
    }
    // Whatever was loaded, the table ends with at least one row; for example, a new rule or a
    // stored rule with no conditions gets a single sender / contains row with an empty value.
    if (m_table->rowCount() == 0)
        AddCondition(0, mt::rules::FieldSender, mt::rules::OpContains, QString());
}

void TFMailGuiZemx::LoadRule(qint64 key)
{
    try {
        mt::db::Connection conn;
        // A missing row or JSON that ParseRuleJson rejects leaves the form as built; thrown errors
        // are only logged.
        const auto row = mt::rules::RuleByKey(conn, key);
        if (!row)
            return;
        RuleRecord rule;
        if (mt::rules::ParseRuleJson(row->rulejson, rule))
            Fill(rule);
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailGuiZemx.FormShow --") + QString::fromUtf8(e.what()));
    }
}

void TFMailGuiZemx::Fill(const RuleRecord &r)
{
    m_name->setText(r.rulename);
    m_rec->setChecked(r.rec);
    m_send->setChecked(r.send);
    // Mode "2" is any condition and "3" no condition; any other text, blank included, falls back
    // to all conditions, and Record writes back "1", "2" or "3".
    const QString mode = TrimText(r.zxtj);
    if (mode == QLatin1String("2"))
        m_any->setChecked(true);
    else if (mode == QLatin1String("3"))
        m_none->setChecked(true);
    else
        m_all->setChecked(true);
    // The table is emptied first so the stored conditions are not appended after the rows already
    // there.
    m_table->setRowCount(0);
    for (const RuleCondition &c : r.rulelist)
        AddCondition(m_table->rowCount(), c.field, c.op, c.value);
    (r.rulerun ? m_run : m_delete)->setChecked(true);
    m_move->setChecked(r.movemail);
    m_target->setText(r.movepath);
    // The folder ids come from the stored rule and are what Validate and Record use; the path text
    // is only shown.
    movefolderid = r.movefolderid;
    movefolderpopid = r.movefolderpopid;
    // For the forward settings, aotofwdel true selects keeping forwarded mail, the same mapping
    // Record uses from m_keep.
    m_forward->setChecked(r.autofwmail);
    m_forwardAdds->setText(r.autofwmailadds);
    (r.aotofwdel ? m_keep : m_dropForwarded)->setChecked(true);
    m_reply->setChecked(r.aotore);
    m_replyText->setPlainText(r.aotoretext);
    // Called again because setChecked emits toggled only on a change, and the enabled states must
    // match the loaded checks.
    UpdateEnabled();
}

// ---- the condition table --------------------------------------------------------------------

void TFMailGuiZemx::AddCondition(int at, int field, int op, const QString &value)
{
    // at is clamped to 0..rowCount; for example, at 7 in a 3-row table appends the new row as row
    // 3.
    at = qBound(0, at, m_table->rowCount());
    m_table->insertRow(at);
    auto *f = new QComboBox(m_table);
    f->setObjectName(QStringLiteral("CondField"));
    for (int v : kFieldOrder)
        f->addItem(mt::rules::FieldCaption(v), v);
    // An unknown field leaves findData at -1, and qMax then picks the first entry, the first field
    // of kFieldOrder.
    f->setCurrentIndex(qMax(0, f->findData(field)));
    auto *o = new QComboBox(m_table);
    o->setObjectName(QStringLiteral("CondOp"));
    // Only contains and does-not-contain are offered; an unknown stored op likewise falls back to
    // the first entry, contains.
    o->addItem(mt::rules::OperatorCaption(mt::rules::OpContains), int(mt::rules::OpContains));
    o->addItem(mt::rules::OperatorCaption(mt::rules::OpNotContains), int(mt::rules::OpNotContains));
    o->setCurrentIndex(qMax(0, o->findData(op)));
    auto *v = new QLineEdit(value, m_table);
    v->setObjectName(QStringLiteral("CondValue"));
    v->setMaxLength(mt::rules::MaxConditionValue);
    v->setFrame(false);
    auto *ins = new QToolButton(m_table);
    ins->setObjectName(QStringLiteral("CondInsert"));
    ins->setText(QStringLiteral("+"));
    ins->setToolTip(QStringLiteral("插入条件"));
    auto *del = new QToolButton(m_table);
    del->setObjectName(QStringLiteral("CondDelete"));
    del->setText(QStringLiteral("×"));
    del->setToolTip(QStringLiteral("删除条件"));
    m_table->setCellWidget(at, ColField, f);
    m_table->setCellWidget(at, ColOp, o);
    m_table->setCellWidget(at, ColValue, v);
    m_table->setCellWidget(at, ColInsert, ins);
    m_table->setCellWidget(at, ColDelete, del);
    // The buttons look up their row when clicked, because inserting or removing rows above them
    // shifts the index a captured value would hold.
    connect(ins, &QToolButton::clicked, this, [this, ins] { InsertConditionAt(RowOfCellWidget(ins)); });
    connect(del, &QToolButton::clicked, this, [this, del] { DeleteConditionAt(RowOfCellWidget(del)); });
}

// Linear search over every cell; returns -1 when w is in no cell.
int TFMailGuiZemx::RowOfCellWidget(QWidget *w) const
{
    for (int r = 0; r < m_table->rowCount(); ++r)
        for (int c = 0; c < m_table->columnCount(); ++c)
            if (m_table->cellWidget(r, c) == w)
                return r;
    return -1;
}

void TFMailGuiZemx::InsertConditionAt(int row)
{
    // -1 means append; otherwise the new row takes that index and pushes the clicked row down, so
    // + inserts above its own row.
    if (row < 0)
        row = m_table->rowCount();
    AddCondition(row, mt::rules::FieldSender, mt::rules::OpContains, QString());
    // Focus moves to the new row's value editor so it can be typed straight away.
    if (auto *v = m_table->cellWidget(row, ColValue))
        v->setFocus();
}

void TFMailGuiZemx::DeleteConditionAt(int row)
{
    // The last row stays: a rule always has a row to fill in.
    if (row < 0 || row >= m_table->rowCount() || m_table->rowCount() <= 1)
        return;
    m_table->removeRow(row);
}

// Updates an existing row in place with the same first-entry fallback as AddCondition; cells
// without the expected widget are skipped.
void TFMailGuiZemx::SetCondition(int row, int field, int op, const QString &value)
{
    if (auto *f = qobject_cast<QComboBox *>(m_table->cellWidget(row, ColField)))
        f->setCurrentIndex(qMax(0, f->findData(field)));
    if (auto *o = qobject_cast<QComboBox *>(m_table->cellWidget(row, ColOp)))
        o->setCurrentIndex(qMax(0, o->findData(op)));
    if (auto *v = qobject_cast<QLineEdit *>(m_table->cellWidget(row, ColValue)))
        v->setText(value);
}

// ---- the actions ----------------------------------------------------------------------------

void TFMailGuiZemx::UpdateEnabled()
{
    // With delete chosen, every action control is disabled, but its check and text stay, and
    // Record still saves them.
    const bool run = m_run->isChecked();
    m_move->setEnabled(run);
    m_target->setEnabled(run && m_move->isChecked());
    m_pickTarget->setEnabled(run && m_move->isChecked());
    m_forward->setEnabled(run);
    m_forwardAdds->setEnabled(run && m_forward->isChecked());
    m_pickForward->setEnabled(run && m_forward->isChecked());
    m_keep->setEnabled(run && m_forward->isChecked());
    m_dropForwarded->setEnabled(run && m_forward->isChecked());
    m_reply->setEnabled(run);
    m_replyText->setEnabled(run && m_reply->isChecked());
}

void TFMailGuiZemx::PickFolder()
{
    try {
        TFMailGuizeSelectMailFolder pick(this);
        if (pick.exec() != QDialog::Accepted)
            return;
        // Invalid or empty JSON yields an empty object, and the ids and text then become empty
        // strings; toVariant().toString() accepts the ids as JSON numbers or strings.
        const QJsonObject o = QJsonDocument::fromJson(pick.SelectFolderJson.toUtf8()).object();
        movefolderid = o.value(QStringLiteral("folderid")).toVariant().toString();
        movefolderpopid = o.value(QStringLiteral("popid")).toVariant().toString();
        m_target->setText(o.value(QStringLiteral("text")).toString());
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailGuiZemx.BtnMoveTargetClick --") + QString::fromUtf8(e.what()));
    }
}

// The current addresses go into the picker and are replaced only if the picker is accepted.
void TFMailGuiZemx::PickForwardAddresses()
{
    TFELetterRoll editor(this);
    editor.EMailAdds = m_forwardAdds->text();
    if (editor.exec() == QDialog::Accepted)
        m_forwardAdds->setText(editor.EMailAdds);
}

// ---- OK -----------------------------------------------------------------------------------

QString TFMailGuiZemx::RuleName() const { return TrimText(m_name->text()); }
bool TFMailGuiZemx::ReceiveChecked() const { return m_rec->isChecked(); }
bool TFMailGuiZemx::SendChecked() const { return m_send->isChecked(); }

// Only meaningful after BtnOkClick accepted, since AllJson and jsMemo are set there; send, rec and
// the trimmed name are stored beside the JSON as well.
mt::rules::RuleRow TFMailGuiZemx::Row(qint64 popid, qint64 rulekey) const
{
    mt::rules::RuleRow row;
    row.rulekey = rulekey;
    row.popid = popid;
    row.send = SendChecked();
    row.rec = ReceiveChecked();
    row.rulename = RuleName();
    row.rulejson = AllJson;
    row.rulememo = jsMemo;
    return row;
}

RuleRecord TFMailGuiZemx::Record() const
{
    RuleRecord r;
    r.rulename = RuleName();
    r.rec = m_rec->isChecked();
    r.send = m_send->isChecked();
    // Mode codes are "2" for any and "3" for none, otherwise "1" for all, the inverse of Fill.
    r.zxtj = m_any->isChecked() ? QStringLiteral("2") : m_none->isChecked() ? QStringLiteral("3") : QStringLiteral("1");
    // Conditions are stored in table order; a cell lacking its widget leaves that RuleCondition
    // member as the struct builds it.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        RuleCondition c;
        if (auto *f = qobject_cast<QComboBox *>(m_table->cellWidget(row, ColField)))
            c.field = f->currentData().toInt();
        if (auto *o = qobject_cast<QComboBox *>(m_table->cellWidget(row, ColOp)))
            c.op = o->currentData().toInt();
        if (auto *v = qobject_cast<QLineEdit *>(m_table->cellWidget(row, ColValue)))
            c.value = v->text();
        r.rulelist << c;
    }
    r.rulerun = m_run->isChecked();
    r.movemail = m_move->isChecked();
    r.movepath = m_target->text();
    r.movefolderid = movefolderid;
    r.movefolderpopid = movefolderpopid;
    r.autofwmail = m_forward->isChecked();
    r.autofwmailadds = m_forwardAdds->text();
    // aotofwdel is true when forwarded mail is kept, mirroring Fill.
    r.aotofwdel = m_keep->isChecked();
    r.aotore = m_reply->isChecked();
    r.aotoretext = m_replyText->toPlainText();
    return r;
}

void TFMailGuiZemx::Warn(const QString &text)
{
    QMessageBox::warning(this, T(241, "提示"), text);
}

// Runs the checks in a fixed order and stops at the first failure, after showing its warning.
bool TFMailGuiZemx::Validate()
{
    // The name is trimmed, so a name of only spaces counts as empty.
    if (RuleName().isEmpty()) {
        Warn(T(240, "规则名称不能为空"));
        m_name->setFocus();
        return false;
    }
    if (!m_rec->isChecked() && !m_send->isChecked()) {
        Warn(T(242, "触发时机未填写"));
        return false;
    }
    // Every row needs a value, whatever the mode.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // The value is not trimmed, so a single space passes; the message numbers rows from 1, so
        // the first row shows as 【1】.
        auto *v = qobject_cast<QLineEdit *>(m_table->cellWidget(row, ColValue));
        if (v && v->text().isEmpty()) {
            Warn(T(243, "第") + QStringLiteral("【") + QString::number(row + 1) + QStringLiteral("】") + T(244, "行条件填写完整"));
            v->setFocus();
            return false;
        }
    }
    if (m_run->isChecked()) {
        // The move target counts only through the folder id set by the picker or a loaded rule,
        // not through the shown path.
        if (m_move->isChecked() && TrimText(movefolderid).isEmpty()) {
            Warn(T(245, "移动位置为指定请选择"));
            return false;
        }
        if (m_forward->isChecked() && TrimText(m_forwardAdds->text()).isEmpty()) {
            Warn(T(246, "自动转发联系人未设置"));
            return false;
        }
        // When run is chosen, at least one of move, forward and reply must be on.
        if (!m_move->isChecked() && !m_forward->isChecked() && !m_reply->isChecked()) {
            Warn(T(247, "没有选择执行动作"));
            return false;
        }
    }
    if (m_reply->isChecked() && m_replyText->toPlainText().isEmpty()) {
        Warn(T(248, "自动回复内容不能为空"));
        return false;
    }
    return true;
}

// On any failed check or thrown error the dialog stays open; the JSON and summary are built from
// the validated form just before accept.
void TFMailGuiZemx::BtnOkClick()
{
    try {
        if (!Validate())
            return;
        const RuleRecord r = Record();
        AllJson = mt::rules::RuleJson(r);
        jsMemo = mt::rules::RuleSummary(r);
        accept();
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailGuiZemx.BtnOkClick --") + QString::fromUtf8(e.what()));
    }
}
