// The compose window's address buttons: the chooser opens with the fields' addresses and
// writes its lists back on OK; an emptied list and Cancel leave the fields alone.
#include "tests/compose/ComposeWindowFixture.h"
#include "tests/customers/CustomerSeed.h"
#include "tests/support/Modal.h"

#include "plugins/letterpad/TFMailAdds.h"

#include <QPushButton>
#include <QTreeWidget>

using namespace mt::test::compose;
using mt::compose::ChosenAddress;

namespace {

// Display text of each entry, with records dropped.
QStringList texts(const QList<ChosenAddress> &entries)
{
    QStringList out;
    for (const ChosenAddress &e : entries)
        out << e.text;
    return out;
}

} // namespace

TEST_F(ComposeTest, AddressButtonsRoundTripThroughTheChooser)
{
    // Customers are seeded so the chooser's tree has contacts to add.
    mt::test::customers::SeedCustomers(db());
    TFLetterPad *w = open(mt::compose::Mnew, QStringLiteral("-1"));
    QLineEdit *to = field(w, "EdtTo");
    QLineEdit *cc = field(w, "EdtCc");
    QLineEdit *bcc = field(w, "EdtBcc");
    // To has a named address, a plain one and the first address again in capitals, with a trailing
    // ';'; the chooser must receive each address once, as first written.
    to->setText(QStringLiteral("Old <old@x.example>; zhang@hx.example; OLD@x.example;"));
    cc->clear();
    bcc->setText(QStringLiteral("b@x.example"));

    // Holds the chooser's To, Cc and Bcc lists as received, before the callback edits them.
    QStringList seen[3];
    // Runs on the next modal window; anything other than the chooser is closed so the click below
    // cannot block for ever.
    mt::test::OnNextModal([&](QWidget *m) {
        auto *d = qobject_cast<TFMailAdds *>(m);
        if (!d) {
            m->close();
            return;
        }
        seen[0] = texts(d->lists().to);
        seen[1] = texts(d->lists().cc);
        seen[2] = texts(d->lists().bcc);
        // 李四 to To and Cc; the Bcc list emptied.
        d->contactTree()->setCurrentItem(d->contactTree()->topLevelItem(0));
        QTreeWidget *list = d->contactList();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == QLatin1String("li@hx.example"));
        d->GetAddMails(TFMailAdds::ToList);
        d->GetAddMails(TFMailAdds::CcList);
        d->targetList(TFMailAdds::BccList)->selectAll();
        d->GetDelMails(TFMailAdds::BccList);
        d->findChild<QPushButton *>(QStringLiteral("BtnOK"))->click();
    });
    // The click opens the chooser modally and returns after the callback has pressed OK.
    w->findChild<QPushButton *>(QStringLiteral("EdtToBtn"))->click();

    // Each address once, first occurrence, as its full address.
    EXPECT_EQ(seen[0], (QStringList{"Old <old@x.example>", "zhang@hx.example"}));
    EXPECT_EQ(seen[1], QStringList());
    EXPECT_EQ(seen[2], QStringList{"b@x.example"});
    // Entries are joined with ';' and no space, with a trailing ';', and the added entry follows
    // the existing ones.
    EXPECT_EQ(to->text(), QString::fromUtf8("Old <old@x.example>;zhang@hx.example;\"李四\" <li@hx.example>;"));
    EXPECT_EQ(to->toolTip(), to->text());
    EXPECT_EQ(cc->text(), QString::fromUtf8("\"李四\" <li@hx.example>;"));
    EXPECT_EQ(bcc->text(), "b@x.example") << "an emptied list leaves its field";

    // Cancel changes nothing; the Cc button opens the same chooser.
    const QString before = to->text();
    // Edits made before Cancel must be discarded, so neither field changes.
    mt::test::OnNextModal([&](QWidget *m) {
        if (auto *d = qobject_cast<TFMailAdds *>(m)) {
            d->targetList(TFMailAdds::ToList)->selectAll();
            d->GetDelMails(TFMailAdds::ToList);
            d->contactList()->selectAll();
            d->GetAddMails(TFMailAdds::CcList);
        }
        if (auto *cancel = m->findChild<QPushButton *>(QStringLiteral("BtnCancel")))
            cancel->click();
        else
            m->close();
    });
    // The Cc button opens the same chooser.
    w->findChild<QPushButton *>(QStringLiteral("EdtCcBtn"))->click();
    EXPECT_EQ(to->text(), before);
    EXPECT_EQ(cc->text(), QString::fromUtf8("\"李四\" <li@hx.example>;"));
}
