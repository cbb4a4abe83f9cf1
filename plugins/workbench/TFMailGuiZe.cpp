/*
 * Shows the mail accounts on the left and, for the current account, its rules above a read-only
 * memo with the current rule's summary. Choosing an account reloads the rule list through
 * Getrulelist, and choosing a rule shows its stored summary. New and edit open the rule editor
 * TFMailGuiZemx and take its RuleRow only once the editor is accepted. The row is written through
 * the mt::rules functions before the tree node is touched. Each database step opens its own
 * Connection, and failures are logged, with a warning box for writes.
 */
#include "plugins/workbench/TFMailGuiZe.h"

#include "Public/rules/MailRule.h"
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "plugins/workbench/TFMailGuiZemx.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
constexpr int RoleKey = Qt::UserRole;       // account Userid / rule rulekey
constexpr int RoleMemo = Qt::UserRole + 1;  // rule summary

// The summary keeps CR LF between its lines; the memo shows lines.
QString MemoText(const QString &memo) { return QString(memo).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }
} // namespace

// Looks up the numbered text in the language group "3001", passing def as the default text.
QString TFMailGuiZe::T(int key, const char *def)
{
    return LangText(QStringLiteral("3001"), QString::number(key), QString::fromUtf8(def));
}

TFMailGuiZe::TFMailGuiZe(QWidget *parent) : TFBasefrom(parent)
{
    setObjectName(QStringLiteral("TFMailGuiZe"));
    setWindowTitle(T(100, "邮件分类规则"));
    auto *lay = new QVBoxLayout(this);

    auto *tools = new QHBoxLayout;
    m_new = new QPushButton(T(101, "新建"), this);
    m_new->setObjectName(QStringLiteral("BtnAppend"));
    m_edit = new QPushButton(T(102, "编辑"), this);
    m_edit->setObjectName(QStringLiteral("BtnEdt"));
    m_del = new QPushButton(T(103, "删除"), this);
    m_del->setObjectName(QStringLiteral("BtnDel"));
    tools->addWidget(m_new);
    tools->addWidget(m_edit);
    tools->addWidget(m_del);
    tools->addStretch(1);
    lay->addLayout(tools);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    m_accounts = new QTreeWidget(split);
    m_accounts->setObjectName(QStringLiteral("AccountList"));
    m_accounts->setHeaderHidden(true);
    m_accounts->setRootIsDecorated(false);
    m_accounts->setIconSize(QSize(16, 16));
    auto *right = new QSplitter(Qt::Vertical, split);
    right->setChildrenCollapsible(false);
    m_rules = new QTreeWidget(right);
    m_rules->setObjectName(QStringLiteral("RuleList"));
    m_rules->setHeaderLabels({T(104, "分类规则名称")});
    m_rules->setRootIsDecorated(false);
    m_memo = new QPlainTextEdit(right);
    m_memo->setObjectName(QStringLiteral("RuleMemo"));
    m_memo->setReadOnly(true);
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 2);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    lay->addWidget(split, 1);

    m_accounts->installEventFilter(this);
    m_rules->installEventFilter(this);
    connect(m_new, &QPushButton::clicked, this, &TFMailGuiZe::BtnAppendClick);
    connect(m_edit, &QPushButton::clicked, this, &TFMailGuiZe::BtnEdtClick);
    connect(m_del, &QPushButton::clicked, this, &TFMailGuiZe::BtnDelClick);
    connect(m_rules, &QTreeWidget::itemDoubleClicked, this, [this] { BtnEdtClick(); });
    // Connected before LoadAccounts runs, so making the first account current there already fills
    // the rule list; rules and memo are cleared first, so a null current item leaves both empty.
    connect(m_accounts, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *cur) {
        m_memo->clear();
        m_rules->clear();
        if (cur)
            Getrulelist(cur->data(0, RoleKey).toLongLong());
    });
    connect(m_rules, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *cur) {
        m_memo->setPlainText(cur ? MemoText(cur->data(0, RoleMemo).toString()) : QString());
    });
    // Insert starts a new rule from anywhere in the window, the same as the new button.
    auto *insert = new QShortcut(QKeySequence(Qt::Key_Insert), this);
    connect(insert, &QShortcut::activated, this, &TFMailGuiZe::BtnAppendClick);

    resize(720, 460);
    LoadAccounts();
    m_accounts->setFocus();
}

bool TFMailGuiZe::eventFilter(QObject *watched, QEvent *event)
{
    // Backspace is swallowed in both lists; Return or Enter on the rule list opens the focused
    // rule in the editor instead of reaching the tree.
    if ((watched == m_accounts || watched == m_rules) && event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        if (k->key() == Qt::Key_Backspace)
            return true;
        if (watched == m_rules && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
            BtnEdtClick();
            return true;
        }
    }
    return TFBasefrom::eventFilter(watched, event);
}

// Used when a new or edited rule could not be written; the message tells the user the rule is
// unchanged and carries the error text.
void TFMailGuiZe::Fail(const char *method, const QString &message)
{
    wLog(QStringLiteral("TFMailGuiZe.") + QLatin1String(method) + QStringLiteral(" --") + message);
    QMessageBox::warning(this, T(241, "提示"), QStringLiteral("邮件分类规则保存失败，规则没有改变。\n") + message);
}

void TFMailGuiZe::LoadAccounts()
{
    try {
        mt::db::Connection conn;
        // Only accounts with Status 0 and IsUse 0 or 1 are listed, in SortID order; each node
        // keeps its Userid under RoleKey.
        const mt::db::Result r = conn.exec(QStringLiteral("SELECT \"Userid\", \"EmailAddr\" FROM emailuser "
                                                          "WHERE \"Status\" = 0 AND \"IsUse\" IN (0, 1) ORDER BY \"SortID\""));
        // The connection is released before the nodes are built, since the rows are already held
        // in r.
        conn.release();
        for (int i = 0; i < r.rowCount(); ++i) {
            auto *item = new QTreeWidgetItem(m_accounts);
            const QString address = r.text(i, QStringLiteral("EmailAddr"));
            item->setText(0, address);
            item->setToolTip(0, address);
            item->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
            item->setData(0, RoleKey, r.toInt(i, QStringLiteral("Userid")));
        }
        // Making the first account current fires currentItemChanged, which loads that account's
        // rules.
        if (m_accounts->topLevelItemCount() > 0)
            m_accounts->setCurrentItem(m_accounts->topLevelItem(0));
    } catch (const std::exception &e) {
        // A failed load is only logged, leaving whatever nodes were already built.
        wLog(QStringLiteral("TFMailGuiZe.FormCreate --") + QString::fromUtf8(e.what()));
    }
}

void TFMailGuiZe::Getrulelist(qint64 popid)
{
    try {
        mt::db::Connection conn;
        // Each rule becomes one node holding its rulekey and the summary the memo shows.
        const auto rows = mt::rules::AccountRules(conn, popid);
        conn.release();
        for (const auto &row : rows) {
            auto *item = new QTreeWidgetItem(m_rules);
            item->setText(0, row.rulename);
            item->setData(0, RoleKey, row.rulekey);
            item->setData(0, RoleMemo, row.rulememo);
        }
        // Making the first rule current shows its summary through the rule list's
        // currentItemChanged handler.
        if (m_rules->topLevelItemCount() > 0)
            m_rules->setCurrentItem(m_rules->topLevelItem(0));
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailGuiZe.Getrulelist --") + QString::fromUtf8(e.what()));
    }
}

// Returns 0 when no account is current; the callers treat any key of 0 or less as nothing to act
// on.
qint64 TFMailGuiZe::FocusedAccount() const
{
    const QTreeWidgetItem *a = m_accounts->currentItem();
    return a ? a->data(0, RoleKey).toLongLong() : 0;
}

void TFMailGuiZe::BtnAppendClick()
{
    const qint64 popid = FocusedAccount();
    if (popid <= 0)
        return;
    // With zt 1 the editor starts a blank rule with receive checked on its first show.
    TFMailGuiZemx editor(this);
    editor.zt = 1;
    if (editor.exec() != QDialog::Accepted)
        return;
    // Row gets key 0; the key InsertRule returns then goes onto the node, so later edits and
    // deletes find the new row.
    mt::rules::RuleRow row = editor.Row(popid, 0);
    try {
        mt::db::Connection conn;
        row.rulekey = mt::rules::InsertRule(conn, row);
    } catch (const std::exception &e) {
        Fail("BtnAppendClick", QString::fromUtf8(e.what()));
        return;
    }
    // The node is appended only after the insert succeeded, at the end of the list.
    auto *item = new QTreeWidgetItem(m_rules);
    item->setText(0, row.rulename);
    item->setData(0, RoleKey, row.rulekey);
    item->setData(0, RoleMemo, row.rulememo);
    m_rules->setCurrentItem(item);
    m_memo->setPlainText(MemoText(row.rulememo));
}

void TFMailGuiZe::BtnEdtClick()
{
    const qint64 popid = FocusedAccount();
    QTreeWidgetItem *item = m_rules->currentItem();
    if (popid <= 0 || !item)
        return;
    const qint64 key = item->data(0, RoleKey).toLongLong();
    // With zt 2 and LoadJsonDBID set, the editor loads this rule's stored JSON on its first show,
    // so both must be set before exec.
    TFMailGuiZemx editor(this);
    editor.zt = 2;
    editor.LoadJsonDBID = QString::number(key);
    if (editor.exec() != QDialog::Accepted)
        return;
    mt::rules::RuleRow row = editor.Row(popid, key);
    try {
        mt::db::Connection conn;
        mt::rules::UpdateRule(conn, row);
    } catch (const std::exception &e) {
        Fail("BtnEdtClick", QString::fromUtf8(e.what()));
        return;
    }
    // The node stays current, so no currentItemChanged fires and the memo has to be refreshed by
    // hand.
    item->setText(0, row.rulename);
    item->setData(0, RoleMemo, row.rulememo);
    m_memo->setPlainText(MemoText(row.rulememo));
}

void TFMailGuiZe::BtnDelClick()
{
    QTreeWidgetItem *item = m_rules->currentItem();
    if (!item)
        return;
    // No confirmation is asked; the row is deleted first and the node only after DeleteRule
    // succeeds, so a failure leaves the list as it was.
    try {
        mt::db::Connection conn;
        mt::rules::DeleteRule(conn, item->data(0, RoleKey).toLongLong());
    } catch (const std::exception &e) {
        wLog(QStringLiteral("TFMailGuiZe.BtnDelClick --") + QString::fromUtf8(e.what()));
        QMessageBox::warning(this, T(241, "提示"), QStringLiteral("邮件分类规则删除失败。\n") + QString::fromUtf8(e.what()));
        return;
    }
    // Deleting the node takes it out of m_rules; the memo is then cleared.
    delete item;
    m_memo->clear();
}
