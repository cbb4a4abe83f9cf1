// Group mailing without a database: macro replacement, the grid's address check, the
// chooser hand-over and the recipient's To mailbox.
#include "Public/compose/MimeBuilder.h"
#include "plugins/letterpad/GroupSend.h"
#include "tests/compose/ComposeFixture.h"

#include <QJsonArray>

using namespace mt::compose;

namespace {

// Builds a recipient record with only the five fields the macros read; any field left out stays an
// empty QString, which the empty-value case and the blank grid rows rely on.
MailGroupAdds rec(const QString &name, const QString &mail, const QString &headShip = {}, const QString &company = {},
                  const QString &shortName = {})
{
    MailGroupAdds a;
    a.LinkerName = name;
    a.LinkerMail = mail;
    a.HeadShip = headShip;
    a.GSName = company;
    a.shortName = shortName;
    return a;
}

} // namespace

TEST(GroupMacros, ReplacedOnceEverywhereCaseSensitiveAndNeverInsideValues)
{
    // Every macro field is filled with a distinct value, so the first case shows that each macro
    // maps to its own field.
    const MailGroupAdds r = rec(QStringLiteral("张三"), QStringLiteral("zs@example.com"), QStringLiteral("经理"),
                                QStringLiteral("华星公司"), QStringLiteral("华星"));
    // Each case pairs a text and a record with the target that decides the escaping, the expected
    // output and a reason that is printed when the check fails.
    const struct
    {
        const char *text;
        MailGroupAdds values;
        MacroTarget target;
        const char *expected;
        const char *why;
    } cases[] = {
        {"[%ToName%]/[%ToEMail%]/[%HeadShip%]/[%CompanyName%]/[%CompanyshortName%]", r, MacroTarget::Header,
         "张三/zs@example.com/经理/华星公司/华星", "every macro of the table"},
        {"[%ToName%] und [%ToName%]", r, MacroTarget::Header, "张三 und 张三", "a macro twice is replaced twice"},
        {"[%toname%] [%TONAME%] [%ToName]", r, MacroTarget::Header, "[%toname%] [%TONAME%] [%ToName]",
         "other cases and broken macros stay"},
        {"Hi [%ToName%]", rec(QStringLiteral("[%ToEMail%]"), QStringLiteral("x@y.com")), MacroTarget::Header,
         "Hi [%ToEMail%]", "a value holding a macro text is not expanded again"},
        {"<p>[%ToName%] [%CompanyName%]</p>",
         rec(QStringLiteral("<script>alert(1)</script>"), QStringLiteral("x@y.com"), {}, QStringLiteral("A & B \"Ltd\"")),
         MacroTarget::Html, "<p>&lt;script&gt;alert(1)&lt;/script&gt; A &amp; B &quot;Ltd&quot;</p>",
         "HTML values arrive as text"},
        {"Dear [%ToName%]!", rec(QStringLiteral("Bob\r\nBcc: evil@x.com"), QStringLiteral("b@x.com")), MacroTarget::Header,
         "Dear BobBcc: evil@x.com!", "header values lose their line breaks"},
        {"[%ToName%][%ToName%]", rec({}, QStringLiteral("b@x.com")), MacroTarget::Header, "", "empty values"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HongReplace(QString::fromUtf8(c.text), c.values, c.target), QString::fromUtf8(c.expected)) << c.why;
}

TEST(GroupMacros, MenuCaptionGivesTheMacroUpToItsFirstBracket)
{
    // The caption is cut at its first closing bracket, which is why "[%A%]x]y" below yields
    // "[%A%]" and not everything up to the last bracket.
    EXPECT_EQ(MacroOfCaption(QStringLiteral("[%ToName%]收件人名称")), QStringLiteral("[%ToName%]"));
    EXPECT_EQ(MacroOfCaption(QStringLiteral("[%A%]x]y")), QStringLiteral("[%A%]"));
    QStringList shown, hidden;
    // Entries are collected in table order as macro plus caption. Four macros are shown, and only
    // the company short-name macro is hidden.
    for (const GroupMacro &m : GroupMacros())
        (m.hidden ? hidden : shown) << m.macro + m.text;
    EXPECT_EQ(shown, (QStringList{QStringLiteral("[%ToName%]收件人名称"), QStringLiteral("[%ToEMail%]收件人地址"),
                                  QStringLiteral("[%HeadShip%]收件人职务"), QStringLiteral("[%CompanyName%]公司名称")}));
    EXPECT_EQ(hidden, QStringList{QStringLiteral("[%CompanyshortName%]公司简称")});
}

TEST(GroupAddresses, OneBareAddressPerRowAndTheFirstBadRowIsNamed)
{
    // Each cell is paired with whether it counts as one bare address. Surrounding spaces are
    // accepted; a domain without a dot, a display-name form, comma or semicolon lists, a non-ASCII
    // local part and an empty cell are refused.
    const struct
    {
        const char *cell;
        bool ok;
    } cells[] = {
        {"a.b-c+d@mail.example.com", true}, {"  zs@example.cn ", true}, {"zs@example", false},
        {"Zhang <zs@example.com>", false},  {"a@x.com, b@y.com", false}, {"a@x.com;b@y.com", false},
        {"张三@example.com", false},        {"", false},
    };
    for (const auto &c : cells)
        EXPECT_EQ(IsGroupAddress(QString::fromUtf8(c.cell)), c.ok) << c.cell;

    // Blank rows are skipped (never sent to), not refused.
    const QList<MailGroupAdds> rows = {rec(QStringLiteral("A"), QStringLiteral("a@x.com")), rec(QStringLiteral("B"), QStringLiteral("  ")),
                                       rec(QStringLiteral("C"), QStringLiteral("c@x")), rec(QStringLiteral("D"), QStringLiteral("bad"))};
    // Row B holds only spaces and is skipped, so the first bad row is index 2 ("c@x"), not 1, and
    // row D is never reached.
    ASSERT_EQ(FirstBadAddressRow(rows), 2);
    // The message numbers rows from one, so index 2 is shown as (3).
    EXPECT_EQ(BadAddressMessage(2, rows[2].LinkerMail), QStringLiteral("第(3)行 c@x EMail地址有误请核对"));
    // Rows A and B alone hold no bad address, so -1 comes back.
    EXPECT_EQ(FirstBadAddressRow(rows.mid(0, 2)), -1);
}

TEST(GroupChooser, GridGoesInWithRecordsAndComesBackFromEntriesThatCarryOne)
{
    const QList<MailGroupAdds> grid = {rec(QStringLiteral("张三"), QStringLiteral("zs@x.com"), QStringLiteral("经理"), QStringLiteral("华星")),
                                       rec(QStringLiteral("typed"), QStringLiteral("t@x.com"))};
    // Each grid row becomes an entry whose text is "\"name\" <mail>" and that carries the record
    // itself, so fields such as HeadShip survive the round trip.
    const QList<ChosenAddress> in = ChooserEntriesFromRows(grid);
    ASSERT_EQ(in.size(), 2);
    EXPECT_EQ(in[0].text, QStringLiteral("\"张三\" <zs@x.com>"));
    ASSERT_TRUE(in[0].record);
    EXPECT_EQ(in[0].record->HeadShip, QStringLiteral("经理"));

    // The user removed the typed row, added a contact (with record) and typed an address
    // into the chooser (no record): the grid becomes the entries with records, in order.
    QList<ChosenAddress> out = {in[0], ChosenAddress{QStringLiteral("loose@x.com"), std::nullopt},
                                ChosenAddress{QStringLiteral("\"李四\" <ls@x.com>"),
                                              rec(QStringLiteral("李四"), QStringLiteral("ls@x.com"), {}, QStringLiteral("华月"), QStringLiteral("月"))}};
    const QList<MailGroupAdds> rows = RowsFromChooser(out);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].LinkerName, QStringLiteral("张三"));
    EXPECT_EQ(rows[1].LinkerMail, QStringLiteral("ls@x.com"));
    EXPECT_EQ(rows[1].GSName, QStringLiteral("华月"));
    EXPECT_EQ(rows[1].shortName, QStringLiteral("月"));
    // A chooser holding only typed addresses yields an empty grid.
    EXPECT_TRUE(RowsFromChooser({ChosenAddress{QStringLiteral("a@x.com"), std::nullopt}}).isEmpty());
}

TEST(GroupMailbox, ToIsOneMailboxWhateverTheNameHolds)
{
    // Names with a comma, a semicolon, quotes or parentheses, and an empty name, must each still
    // produce exactly one To mailbox once the message is parsed again.
    for (const QString &name : {QStringLiteral("Li, Si; \"Boss\""), QStringLiteral("张三 (销售部)"), QString()}) {
        MimeFields f;
        f.from = QStringLiteral("me@pop.example");
        f.html = QStringLiteral("<html><body>x</body></html>");
        f.toMailboxes = {{name, QStringLiteral("zs@example.com")}};
        const MimeBuilt built = BuildMimeMessage(f);
        ASSERT_TRUE(built.ok) << built.error.toStdString();
        // Going by the checks below, "to" is an array of [name, address] pairs.
        const QJsonObject parsed = mt::test::compose::reparse(built.bytes);
        const QJsonArray to = parsed[QStringLiteral("to")].toArray();
        // On failure, the first 600 bytes of the built message are printed beside the name.
        ASSERT_EQ(to.size(), 1) << name.toStdString() << " " << built.bytes.left(600).toStdString();
        EXPECT_EQ(to[0][0].toString(), name);
        EXPECT_EQ(to[0][1].toString(), QStringLiteral("zs@example.com"));
    }
}
