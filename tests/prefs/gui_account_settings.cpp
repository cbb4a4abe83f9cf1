// The account settings form against PostgreSQL: adding through a stand-in wizard and
// without one, the TLS and port rules, the password box, reordering, closing, and the
// deletion question with its counts.
#include "Public/gui/DbRowModel.h"
#include "Public/accounts/uDesStr.h"
#include "Public/core/uQvunit.h"
#include "plugins/prefs/TFUserOption.h"
#include "Public/accounts/MailServers.h"
#include "Public/reception/ReceptionController.h"
#include "Public/reception/ReceptionFiles.h"
#include "platform/mail/TlsPolicy.h"
#include "tests/prefs/AccountFixture.h"
#include "tests/prefs/PrefsTestUtil.h"
#include "tests/support/Peers.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/Shots.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSslCertificate>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "tests/support/QtPrinters.h"
#include "tests/support/StatusSink.h"

#include <gtest/gtest.h>
#include <memory>

using namespace mt::test;

namespace {

// The add-mailbox wizard's page 2 as the settings form reads it; it answers itself.
class StubWizard : public QDialog
{
public:
    // Builds one child widget for each object name in the list, filled from values. A name missing
    // from values gets a default QVariant, which gives empty text, combo index 0 (POP) or an
    // unchecked box.
    StubWizard(QWidget *parent, bool ok, const QMap<QString, QVariant> &values) : QDialog(parent)
    {
        // The object names are the only link to whatever reads the dialog through findChild, so
        // renaming one here breaks that lookup.
        for (const char *name : {"EdtUser", "EdtPwd", "EdtPOP", "EdtSmtp", "EdtpopPort", "EdtSmtpPort"}) {
            auto *e = new QLineEdit(this);
            e->setObjectName(QLatin1String(name));
            e->setText(values.value(QLatin1String(name)).toString());
        }
        auto *type = new QComboBox(this);
        type->setObjectName("EmailTypeBox");
        type->addItems({"POP", "IMAP"});
        // Index 0 is "POP" and index 1 is "IMAP", in the order the items were added. The tests'
        // cases pass their type as this index.
        type->setCurrentIndex(values.value("EmailTypeBox").toInt());
        for (const char *name : {"chkPopSSL", "chkSmtpSSL"}) {
            auto *c = new QCheckBox(this);
            c->setObjectName(QLatin1String(name));
            c->setChecked(values.value(QLatin1String(name)).toBool());
        }
        // The zero-delay timer fires only when the event loop next runs, so the dialog is fully
        // built and returned before it closes itself. Because the timer is bound to this dialog,
        // it is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this, ok] { ok ? accept() : reject(); });
    }
};

// Each test gets its own database, a temporary program folder and at most one settings form. The
// form is held in a unique_ptr so that Open can replace it and TearDown can destroy it.
struct SettingsTest : ::testing::Test
{
    TestDb db;
    QTemporaryDir program;
    std::unique_ptr<TFUserOption> form;

    void SetUp() override
    {
        // The program path is the temporary folder with a trailing slash. TearDown sets it back to
        // an empty string.
        SetExePathForTesting(program.path() + "/");
        SetDesKeyTextForTesting(QString());
        // Wizard() is assigned here and in TearDown because the tests store lambdas in it that
        // capture test locals by reference. Leaving one in place would let a later test call into
        // a finished test's stack.
        TFUserOption::Wizard() = nullptr;
    }
    void TearDown() override
    {
        // Destroys the form before the program path is cleared, so the form goes away while the
        // path still points at this test's folder.
        form.reset();
        TFUserOption::Wizard() = nullptr;
        SetExePathForTesting(QString());
    }
    void Open()
    {
        // Calling Open again destroys the previous form when the new one is assigned.
        form = std::make_unique<TFUserOption>();
        form->show();
        // ASSERT inside a void helper returns only from Open, not from the calling test, so the
        // test continues after an exposure failure.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // Reads one column of one account as text. NULL is spelled 'NULL' so it can be told apart from
    // an empty string. The column name is placed inside double quotes and the id is inserted raw.
    QString Col(qint64 id, const QString &column) const
    {
        return db.scalar(QStringLiteral("SELECT coalesce(\"%1\"::text, 'NULL') FROM emailuser WHERE \"Userid\" = %2")
                             .arg(column)
                             .arg(id));
    }
    // Looks up a child of the form by object name. A missing widget is reported as a failure
    // naming it, and null is returned to the caller.
    template <class W>
    W *Find(const char *name) const
    {
        W *w = form->findChild<W *>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // Converts an account key to its grid row through the form's row model and makes that row
    // current, which triggers the form's current-row handling.
    void SelectKey(qint64 id) { form->SetCurrentRow(form->Rows()->rowOfKey(id)); }
    // Lists "Userid:SortID" pairs in SortID order.
    QStringList Order() const
    {
        return db.column("SELECT \"Userid\" || ':' || \"SortID\" FROM emailuser ORDER BY \"SortID\"");
    }
};

} // namespace

TEST_F(SettingsTest, AddingThroughTheWizardStoresTheAccountAndClosingMakesItNormal)
{
    // type is the wizard's combo index: 0 is POP and 1 is IMAP. expect is the pipe-joined row read
    // back by the query below.
    const struct
    {
        int type;
        const char *expect;
    } cases[] = {
        // POP3, TLS receiving with a port that is no number (0, then the standard port once
        // the row is current), SMTP on its plain port.
        {0, "1|pop.a.b.c|1|NULL|995|NULL|NULL|smtp.a.b.c|0|25|NULL"},
        // IMAP on the plain port, SMTP with TLS.
        {1, "0|NULL|0|NULL|NULL|pop.a.b.c|143|smtp.a.b.c|1|NULL|465"},
    };
    Open();
    for (const auto &c : cases) {
        const bool pop = c.type == 0;
        // The lambda captures c and pop by reference. It is only valid while this loop iteration
        // runs, and it is replaced at the next assignment to Wizard().
        TFUserOption::Wizard() = [&](QWidget *p) {
            return new StubWizard(p, true,
                                  {{"EdtUser", " Sales@A.B.C "}, {"EdtPwd", " secret  "}, {"EdtPOP", "pop.a.b.c"},
                                   {"EdtSmtp", "smtp.a.b.c"}, {"EdtpopPort", pop ? "abc" : "143"},
                                   {"EdtSmtpPort", pop ? "25" : "465"}, {"EmailTypeBox", c.type},
                                   {"chkPopSSL", pop}, {"chkSmtpSSL", !pop}});
        };
        // Opens the wizard through the factory above. Because the wizard accepts itself, the
        // account is inserted before this call returns, and the new row is then found as the
        // largest Userid.
        form->BtnAddUserClick();
        const qint64 id = db.scalar("SELECT max(\"Userid\") FROM emailuser").toLongLong();
        // The seventh field is ImapPort, or ImapsslPort when ImapPort is NULL, so one field covers
        // either IMAP port. The POP case reads 995: the non-numeric port was stored as 0 and
        // replaced when the row became current.
        EXPECT_EQ(db.scalar(QStringLiteral(R"(SELECT concat_ws('|', "Ispop", coalesce("Popadd", 'NULL'), "Popssl",
                    coalesce("popPort"::text, 'NULL'), coalesce("popsslPort"::text, 'NULL'), coalesce("Imapadd", 'NULL'),
                    coalesce("ImapPort"::text, coalesce("ImapsslPort"::text, 'NULL')), "Smtpadd", "Smtpssl",
                    coalesce("SmtpPort"::text, 'NULL'), coalesce("SmtpsslPort"::text, 'NULL'))
                    FROM emailuser WHERE "Userid" = %1)")
                                .arg(id)),
                  c.expect);
        // A newly added account's SortID is set to its own Userid.
        EXPECT_EQ(Col(id, "SortID"), QString::number(id));
        EXPECT_EQ(Col(id, "EmailAddr"), "Sales@A.B.C");
        EXPECT_EQ(Col(id, "Dispname"), "A.B(Sales)");
        // Only the address is trimmed. The password keeps its leading space and two trailing
        // spaces.
        EXPECT_EQ(DecryptStr(Col(id, "PassWord")), " secret  ");
        EXPECT_EQ(Col(id, "Status"), "3") << "added while the form is open";
        EXPECT_EQ(form->Rows()->key(form->CurrentRow()), id) << "the new account is the current row";
        // The add sets the form's tree-changed flag.
        EXPECT_TRUE(form->TreeChanged());
    }
    // A cancelled wizard adds nothing, yet uses up its id.
    const qint64 before = db.scalar("SELECT max(\"Userid\") FROM emailuser").toLongLong();
    // A wizard that rejects itself.
    TFUserOption::Wizard() = [](QWidget *p) { return new StubWizard(p, false, {}); };
    form->BtnAddUserClick();
    // Still only the two accounts added in the loop.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM emailuser"), "2");
    // With no wizard factory, the add button inserts a row directly. The max id then becomes
    // before + 2, because the cancelled add consumed before + 1 without a row. For example, with
    // before = 5, the cancelled add takes 6 and the plain add gets 7.
    TFUserOption::Wizard() = nullptr;
    form->BtnAddUserClick();
    EXPECT_EQ(db.scalar("SELECT max(\"Userid\") FROM emailuser").toLongLong(), before + 2);

    // string_agg over DISTINCT statuses yields exactly "0" only if every row, including the three
    // added at Status 3, was set to 0 when the form was accepted.
    form->accept();
    EXPECT_EQ(db.scalar("SELECT string_agg(DISTINCT \"Status\"::text, ',') FROM emailuser"), "0");
}

TEST_F(SettingsTest, WithoutTheWizardAPlainRowTakesItsNameFromTheTypedAddress)
{
    Open();
    // SetUp cleared the wizard factory, so this takes the path that inserts a plain row without
    // any dialog.
    form->BtnAddUserClick();
    const qint64 id = db.scalar("SELECT max(\"Userid\") FROM emailuser").toLongLong();
    ASSERT_GT(id, 0);
    // The last field, Dispname, is empty rather than NULL: Col would print 'NULL' for a null, and
    // here nothing follows the final pipe.
    EXPECT_EQ(Col(id, "Status") + "|" + Col(id, "IsUse") + "|" + Col(id, "Ispop") + "|" + Col(id, "popPort") + "|"
                  + Col(id, "SmtpPort") + "|" + Col(id, "RcvTime") + "|" + Col(id, "DelMailDay") + "|" + Col(id, "Timeout")
                  + "|" + Col(id, "IsRecauot") + "|" + Col(id, "Dispname"),
              "3|0|1|110|25|15|-1|60|1|");
    auto *addr = Find<QLineEdit>("EdtEmailAddr");
    EXPECT_EQ(form->focusWidget(), addr) << "the user types the address next";
    // The trailing space must be trimmed away. setText alone does not emit editingFinished in Qt,
    // so the signal is emitted by hand to make the form store the value.
    addr->setText("x@a.com.cn ");
    emit addr->editingFinished();
    EXPECT_EQ(Col(id, "EmailAddr"), "x@a.com.cn");
    EXPECT_EQ(Col(id, "Dispname"), "a(x)");
    SaveShot(form.get(), "account-settings");
}

TEST_F(SettingsTest, TlsBoxesAndPortsFollowTheRules)
{
    // Row 1 is plain IMAP with ImapPort 0 and SmtpPort 0 but SmtpsslPort 587. Row 2 is TLS IMAP
    // with both IMAP ports NULL. SortID 1 makes row 1 the row that is current on open.
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "Imapssl", "ImapPort", "ImapsslPort",
                                      "Smtpssl", "SmtpPort", "SmtpsslPort") VALUES
               (1, 1, 'imap@x.test', 0, 0, 0, NULL, 0, 0, 587),
               (2, 2, 'tls@x.test', 0, 1, NULL, NULL, 0, 25, NULL))");
    // A POP account with TLS on and popsslPort 0, which is due to be replaced by 995 once the row
    // is current.
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "Popssl", "popPort", "popsslPort")
               VALUES (3, 3, 'pop@x.test', 1, 1, 110, 0))");
    // Opening the form makes row 1 current, so its ImapPort is already 143 before any row is
    // selected.
    Open();
    // A row that becomes current gets the standard port where its column holds 0 or NULL.
    EXPECT_EQ(Col(1, "ImapPort"), "143");
    EXPECT_EQ(Col(1, "SmtpPort"), "0") << "SMTP changes only on a click";
    // Selecting row 2 fills its NULL ImapsslPort with 993. Row 3 below gets 995 in the same way.
    SelectKey(2);
    EXPECT_EQ(Col(2, "ImapsslPort"), "993");
    SelectKey(3);
    EXPECT_EQ(Col(3, "popsslPort"), "995");
    // The receiving-host and type labels follow the account type: POP captions here and IMAP
    // captions after row 1 is selected.
    EXPECT_EQ(Find<QLabel>("LabRecvHost")->text(), "POP收件服务器");
    EXPECT_EQ(Find<QLabel>("LabType")->text(), "POP3");
    EXPECT_TRUE(form->findChild<QComboBox *>("CmbDelMailDay")->isVisibleTo(form.get()));

    SelectKey(1);
    EXPECT_EQ(Find<QLabel>("LabRecvHost")->text(), "IMAP收件服务器");
    EXPECT_FALSE(form->findChild<QComboBox *>("CmbDelMailDay")->isVisibleTo(form.get())) << "IMAP keeps no server days";
    auto *port = Find<QLineEdit>("EdtRecvPort");
    auto *tls = Find<QCheckBox>("ChkRecvSSL");
    // A typed port is written to the row once editing finishes, for the column that matches the
    // current TLS state.
    port->setText("1143");
    emit port->editingFinished();
    EXPECT_EQ(Col(1, "ImapPort"), "1143");
    // A click writes the standard port even over a typed one.
    QTest::mouseClick(tls, Qt::LeftButton);
    // Ticking the box sets Imapssl to 1, writes 993 to ImapsslPort and puts 993 in the port box as
    // well.
    EXPECT_EQ(Col(1, "Imapssl") + "|" + Col(1, "ImapsslPort"), "1|993");
    EXPECT_EQ(port->text(), "993");
    // Unticking writes 143 to ImapPort, although 1143 had been typed there before.
    QTest::mouseClick(tls, Qt::LeftButton);
    EXPECT_EQ(Col(1, "Imapssl") + "|" + Col(1, "ImapPort"), "0|143");
    // The SMTP box writes 465 or 25 only where its column holds 0.
    auto *smtpTls = Find<QCheckBox>("ChkSmtpSSL");
    // SmtpsslPort already holds 587, so ticking keeps 587 and shows it in the SMTP port box.
    // Unticking then finds SmtpPort at 0 and writes 25.
    QTest::mouseClick(smtpTls, Qt::LeftButton);
    EXPECT_EQ(Col(1, "Smtpssl") + "|" + Col(1, "SmtpsslPort"), "1|587");
    EXPECT_EQ(Find<QLineEdit>("EdtSmtpPort")->text(), "587");
    QTest::mouseClick(smtpTls, Qt::LeftButton);
    EXPECT_EQ(Col(1, "Smtpssl") + "|" + Col(1, "SmtpPort"), "0|25");
    // Port boxes take digits only.
    port->clear();
    // keyClicks sends real key events, so the box's input filter applies: "9a9" drops the letter
    // and leaves "99".
    QTest::keyClicks(port, "9a9");
    EXPECT_EQ(port->text(), "99");
}

TEST_F(SettingsTest, ThePasswordBoxShowsWhatDecryptsAndPostsWhatTheUserTypes)
{
    // The stored value is produced by EncryptStr, so the form must decrypt it back to "old pass".
    const QString stored = EncryptStr("old pass");
    // Row 2 holds text that EncryptStr did not produce.
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "PassWord", "popPort") VALUES
               (1, 1, 'a@x.test', 1, '%1', 110), (2, 2, 'b@x.test', 1, 'not hex at all', 110))")
                .arg(stored));
    Open();
    auto *pwd = Find<QLineEdit>("EdtPassWord");
    // Row 1 is current on open, so the box already shows its decrypted password.
    EXPECT_EQ(pwd->text(), "old pass");
    SelectKey(2);
    EXPECT_EQ(pwd->text(), "") << "text that does not decrypt shows an empty box";
    EXPECT_EQ(Col(2, "PassWord"), "not hex at all") << "filling the box writes nothing";
    SelectKey(1);
    // Showing the password wrote nothing back; the column still holds exactly the stored
    // ciphertext.
    EXPECT_EQ(Col(1, "PassWord"), stored);
    pwd->setFocus();
    // Moves the cursor to the end without selecting, so the typed text is appended and does not
    // replace the content.
    pwd->end(false);
    QTest::keyClicks(pwd, "  x");
    EXPECT_EQ(DecryptStr(Col(1, "PassWord")), "old pass  x") << "each keystroke is written at once, untrimmed";
    // Writing on each keystroke must not reset the box: the cursor stays after the last character
    // typed.
    EXPECT_EQ(pwd->cursorPosition(), pwd->text().size());
}

TEST_F(SettingsTest, ReorderingRenumbersTheWholeListInItsNewOrder)
{
    const struct
    {
        const char *name;
        QList<int> rows;  // grid rows dragged (the list is 1..5 by key)
        int target;
        int current;      // the focused row
        QString order;    // keys in the new order
    } cases[] = {
        {"one up", {3}, 1, 3, "1,4,2,3,5"},
        {"one down", {1}, 3, 1, "1,3,4,2,5"},
        {"two contiguous up", {3, 4}, 0, 3, "4,5,1,2,3"},
        {"two contiguous down", {0, 1}, 3, 0, "3,4,1,2,5"},
        {"non-contiguous down", {1, 3}, 4, 1, "1,3,5,2,4"},
        {"non-contiguous around the target", {0, 4}, 2, 0, "2,3,1,5,4"},
        {"onto the focused row", {1}, 2, 2, "1,2,3,4,5"},
        {"onto a dragged row", {1, 2}, 2, 1, "1,2,3,4,5"},
    };
    for (const auto &c : cases) {
        // Each case starts from the same five rows with SortIDs 10 to 50, so the cases do not
        // affect one another.
        db.exec("DELETE FROM emailuser");
        // Sort ids with gaps and out of key order at the start.
        db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "popPort") VALUES
                   (1, 10, 'a@x.test', 1, 110), (2, 20, 'b@x.test', 1, 110), (3, 30, 'c@x.test', 1, 110),
                   (4, 40, 'd@x.test', 1, 110), (5, 50, 'e@x.test', 1, 110))");
        // A fresh form per case. The previous one is destroyed at the end of the loop body before
        // the rows are replaced.
        Open();
        // Sets the focused row before the drop, because a drop onto the focused row is one of the
        // cases that must move nothing.
        form->SetCurrentRow(c.current);
        const bool moved = form->DropRows(c.rows, c.target);
        // DropRows reports whether the order changed. That is expected exactly when the case's
        // order differs from the starting 1..5.
        EXPECT_EQ(moved, QString(c.order) != "1,2,3,4,5") << c.name;
        const QStringList got = db.column("SELECT \"Userid\" FROM emailuser ORDER BY \"SortID\"");
        EXPECT_EQ(got.join(','), c.order) << c.name;
        // After a move, the gaps are closed: every row is renumbered 1..5 in its new order. When
        // nothing moved the old 10..50 remain, so the renumbering is checked only in that branch.
        if (moved) {
            EXPECT_EQ(db.column("SELECT \"SortID\" FROM emailuser ORDER BY \"SortID\"").join(','), "1,2,3,4,5") << c.name;
        }
        // In either branch, no two accounts share a SortID.
        EXPECT_EQ(db.scalar("SELECT count(DISTINCT \"SortID\") FROM emailuser"), "5") << c.name;
        // The grid shows the new order.
        QStringList shown;
        // Rebuilds the key list from the grid model to confirm the grid was re-sorted to match the
        // database.
        for (int r = 0; r < form->Rows()->rowCount(); ++r)
            shown << QString::number(form->Rows()->key(r));
        EXPECT_EQ(shown.join(','), got.join(',')) << c.name;
        form.reset();
    }
}

TEST_F(SettingsTest, DeletingAsksWithTheCountsAndRemovesTheAccount)
{
    accounts::SeedAccounts(db);
    Open();
    SelectKey(accounts::A);
    {
        // Answers each message box with Cancel and records what each box showed in seen.
        ModalBoxes boxes(QMessageBox::Cancel);
        form->BtnDelUserClick();
        ASSERT_EQ(boxes.seen.size(), 1);
        // The question names the account's address and gives two mail counts: 1 mail received by
        // this account but shown under another, and 1 moved in from another account.
        EXPECT_EQ(boxes.seen[0],
                  "警告|确认删除[a@corp.test]帐号包括已经收取了的和已经归并了的邮件?\n\n"
                  "由本帐号收取、现显示在其他帐号下的邮件 1 封，也将一并删除。\n"
                  "从其他帐号移入本帐号的邮件 1 封，删除后将不再显示在任何帐号下。");
    }
    // The queries in this test address the account directly as Userid 21.
    EXPECT_EQ(db.scalar("SELECT \"Status\" FROM emailuser WHERE \"Userid\" = 21"), "0") << "cancelled: nothing changes";

    // A refused shard: the warning says so, the account stays listed (marked) with all of
    // its mail, and a second deletion finishes.
    db.exec(R"(CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$
               BEGIN RAISE EXCEPTION 'shard 2 refuses'; END $$;
               CREATE TRIGGER refuse BEFORE DELETE ON mail2 FOR EACH ROW EXECUTE FUNCTION refuse())");
    {
        // Answering Ok makes the deletion go ahead, and the trigger then aborts the delete on
        // mail2. That yields a second box carrying the database's error text.
        ModalBoxes boxes(QMessageBox::Ok);
        form->BtnDelUserClick();
        ASSERT_EQ(boxes.seen.size(), 2);
        EXPECT_TRUE(boxes.seen[1].startsWith("警告|删除帐号失败：")) << boxes.seen[1].toStdString();
        EXPECT_TRUE(boxes.seen[1].contains("shard 2 refuses"));
    }
    // After the failure the account's Status is 1 and its mail2 row is still there. The grid keeps
    // the row and draws it struck out, as checked below.
    EXPECT_EQ(db.scalar("SELECT \"Status\" FROM emailuser WHERE \"Userid\" = 21"), "1");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM mail2 WHERE \"RecpopID\" = 21"), "1");
    ASSERT_GE(form->Rows()->rowOfKey(accounts::A), 0);
    EXPECT_TRUE(form->Rows()->data(form->Rows()->index(form->Rows()->rowOfKey(accounts::A), 0), Qt::FontRole)
                    .value<QFont>()
                    .strikeOut());
    // With the trigger gone, the account is selected again and a second delete is attempted. This
    // time only the confirmation box appears.
    db.exec("DROP TRIGGER refuse ON mail2");
    SelectKey(accounts::A);
    {
        ModalBoxes boxes(QMessageBox::Ok);
        form->BtnDelUserClick();
        EXPECT_EQ(boxes.seen.size(), 1);
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM emailuser WHERE \"Userid\" = 21"), "0");
    // One account remains, it becomes the current row, and the folder tree is flagged as changed.
    EXPECT_EQ(form->Rows()->rowCount(), 1);
    EXPECT_EQ(form->Rows()->key(form->CurrentRow()), accounts::B);
    EXPECT_TRUE(form->TreeChanged());
}

TEST_F(SettingsTest, PlainTextPasswordIsAllowedPerAccountAndOffUnlessSet)
{
    // Row 1 leaves PlainAuth to the table's default, and the box shows that as unchecked.
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "Popssl", "popPort") VALUES
               (1, 1, 'new@x.test', 1, 0, 110))");
    db.exec(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "Ispop", "Popssl", "popPort", "PlainAuth") VALUES
               (2, 2, 'old@x.test', 1, 0, 110, 1))");
    Open();
    auto *box = Find<QCheckBox>("ChkPlainAuth");
    EXPECT_EQ(box->text(), "允许不加密发送密码");
    EXPECT_FALSE(box->isChecked()) << "off by default";
    SelectKey(2);
    EXPECT_TRUE(box->isChecked());
    // On the box itself (the row is wider than the box and its text).
    const QPoint onBox(8, box->height() / 2);
    SelectKey(1);
    // Ticking on row 1 sets only row 1, and unticking on row 2 clears only row 2. The result "1|0"
    // shows that the setting is stored per account.
    QTest::mouseClick(box, Qt::LeftButton, {}, onBox);
    EXPECT_EQ(Col(1, "PlainAuth") + "|" + Col(2, "PlainAuth"), "1|1");
    SelectKey(2);
    QTest::mouseClick(box, Qt::LeftButton, {}, onBox);
    EXPECT_EQ(Col(1, "PlainAuth") + "|" + Col(2, "PlainAuth"), "1|0");
    SaveShot(form.get(), "account-settings-plain-auth");
}

// A server whose certificate changed (a firm renewed its own): reception fails on it until
// the user, from the account, sees the new certificate's fingerprint and accepts it.
TEST_F(SettingsTest, AChangedServerCertificateIsAcceptedFromTheAccount)
{
    // Reception stores into a whole program folder.
    mt::test::ProgramFolder pf;
    // Reception writes into the program folder, so the path now points at pf instead of the
    // fixture's temporary folder. TearDown still clears it to an empty string.
    SetExePathForTesting(pf.path());
    DovecotPeer dovecot;
    // The server must be running before anything else; on failure its error text is shown.
    ASSERT_TRUE(dovecot.ok()) << dovecot.error().toStdString();
    dovecot.addUser(QStringLiteral("alice"), QStringLiteral("pw cert"));
    QList<QByteArray> mails;
    for (int i : {1, 2})
        mails << QByteArray("From: s@example.test\r\nTo: alice@example.test\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                            "Subject: m" + QByteArray::number(i) + "\r\nMessage-ID: <c" + QByteArray::number(i)
                            + "@example.test>\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
    dovecot.addMessages(QStringLiteral("alice"), mails);
    // A separate CA produces a different certificate. Its fingerprint plays the one accepted
    // earlier, while newFp is the certificate the server actually presents.
    QTemporaryDir oldDir;
    TestCa old(oldDir.path());
    ASSERT_TRUE(old.ok());
    const QString oldFp = mt::mail::certificateFingerprint(QSslCertificate::fromPath(old.certFile()).value(0));
    const QString newFp = mt::mail::certificateFingerprint(QSslCertificate::fromPath(dovecot.certFile()).value(0));
    // The CA of neither is trusted; the certificate accepted before was the old one.
    prefstest::TrustOnly(pf.path(), {});
    // Called after TrustOnly so that reception uses the trust settings just written.
    LoadMailTlsSetting();
    // Pins the old fingerprint for alice at the server's host and IMAPS port, so the server's real
    // certificate no longer matches the pin.
    ASSERT_TRUE(mt::mail::trustCertificate(QStringLiteral("alice"), dovecot.host(), dovecot.imapsPort(), oldFp));
    // Account 7 receives over IMAP with TLS from the server's IMAPS port. Its SMTP points at
    // loopback on a free TCP port.
    db.exec(QStringLiteral(R"(INSERT INTO emailuser ("Userid", "SortID", "EmailAddr", "PassWord", "Ispop", "IsUse", "Status",
               "Imapadd", "Imapssl", "ImapsslPort", "Smtpadd", "Smtpssl", "SmtpPort", "RecGB", "isTarvo", "Timeout")
               VALUES (7, 7, 'alice', '%1', 0, 0, 0, '%2', 1, %3, '127.0.0.1', 0, %4, 0, 2, 10))")
                .arg(EncryptStr(QStringLiteral("pw cert")), dovecot.host())
                .arg(dovecot.imapsPort())
                .arg(mt::test::freeTcpPort()));
    mt::test::StatusSink sink;
    // Runs one reception of account "7" with a fresh controller, waits up to 120000 ms and returns
    // its counts. The EXPECT does not stop the test if the wait times out.
    auto receive = [&] {
        mt::reception::ReceptionController controller(&sink);
        controller.RecMail(QStringLiteral("7"));
        EXPECT_TRUE(controller.waitForRun(120000));
        return controller.lastFigures();
    };
    // The mismatch counts as one error with nothing stored, and the sink receives the certificate
    // failure status for alice.
    const auto refused = receive();
    EXPECT_EQ(refused.errors, 1);
    EXPECT_EQ(refused.stored, 0);
    EXPECT_TRUE(sink.statuses.contains(QStringLiteral("接收失败 alice：服务器证书未通过验证"))) << sink.statuses.join('\n').toStdString() << mt::test::readFile(MonthlyLogPath()).toStdString();

    Open();
    SelectKey(7);
    // Answered with 否: nothing is trusted, and the next reception still refuses it.
    const QByteArray trustedBefore = mt::test::readFile(TrustedCertsFile());
    // Not empty, because trustCertificate above already stored the old pin. The comparison after
    // answering No therefore checks that the file is unchanged, not merely absent.
    ASSERT_FALSE(trustedBefore.isEmpty());
    // The same object keeps answering for the rest of the test; answerWith changes its button
    // later.
    ModalBoxes boxes(QMessageBox::No);
    Find<QPushButton>("BtnServerCertificate")->click();
    ASSERT_EQ(boxes.seen.size(), 1) << boxes.seen.join('\n').toStdString();
    EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("证书无法验证|"))) << boxes.seen[0].toStdString();
    EXPECT_EQ(mt::test::readFile(TrustedCertsFile()), trustedBefore);
    EXPECT_EQ(mt::mail::trustedFingerprint(QStringLiteral("alice"), dovecot.host(), dovecot.imapsPort()), oldFp);
    sink.statuses.clear();
    // Declining left the old pin in place, so reception fails in the same way as before.
    const auto stillRefused = receive();
    EXPECT_EQ(stillRefused.errors, 1);
    EXPECT_EQ(stillRefused.stored, 0);
    EXPECT_TRUE(sink.statuses.contains(QStringLiteral("接收失败 alice：服务器证书未通过验证"))) << sink.statuses.join('\n').toStdString();

    boxes.seen.clear();
    boxes.answerWith(QMessageBox::Yes);
    Find<QPushButton>("BtnServerCertificate")->click();
    // Two boxes: the prompt, which shows the new fingerprint and host:port, and then a
    // confirmation that the certificate is trusted.
    ASSERT_EQ(boxes.seen.size(), 2) << boxes.seen.join('\n').toStdString();
    EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("证书无法验证|"))) << boxes.seen[0].toStdString();
    EXPECT_TRUE(boxes.seen[0].contains(newFp)) << boxes.seen[0].toStdString();
    EXPECT_TRUE(boxes.seen[0].contains(dovecot.host() + QLatin1Char(':') + QString::number(dovecot.imapsPort())));
    EXPECT_TRUE(boxes.seen[1].contains(QStringLiteral("已信任该证书"))) << boxes.seen[1].toStdString();
    EXPECT_EQ(mt::mail::trustedFingerprint(QStringLiteral("alice"), dovecot.host(), dovecot.imapsPort()), newFp);
    EXPECT_TRUE(QFile::exists(TrustedCertsFile()));

    // With the new pin, both queued messages are stored. On failure the month's log is printed.
    const auto received = receive();
    EXPECT_EQ(received.errors, 0);
    EXPECT_EQ(received.stored, 2) << mt::test::readFile(pf.path() + "log/" + QDate::currentDate().toString("yyyyMM") + ".log").toStdString();

    // Asked again, nothing is left to accept; a "no" would have changed nothing.
    boxes.seen.clear();
    Find<QPushButton>("BtnServerCertificate")->click();
    ASSERT_EQ(boxes.seen.size(), 1) << boxes.seen.join('\n').toStdString();
    EXPECT_TRUE(boxes.seen[0].contains(QStringLiteral("没有发现无法验证的服务器证书"))) << boxes.seen[0].toStdString();
}
