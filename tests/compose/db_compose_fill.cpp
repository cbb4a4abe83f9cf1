// What the compose window fills in, straight from the database: the quote header of a
// mail and the colour of the composer font.
#include "plugins/letterpad/ComposeFill.h"
#include "tests/store/StoreFixture.h"

#include <gtest/gtest.h>

using namespace mt::compose;

// Ids 13 and 23 both end in 3, so their rows go into mdfrom3 and mail3, the tables the id's last
// digit picks. The header is compared whole: From, Date, To and Subject each become a div with a
// bold label, spaces become &nbsp; and the markup characters in the subject and To are escaped.
TEST(ComposeFill, QuoteHeaderIsExactEscapedAndLeavesOutAnEmptyCc)
{
    mt::test::store::Env env;
    env.db().exec(QStringLiteral(R"SQL(
INSERT INTO mdfrom3 ("MailID", "FromMail", "ToMail", "CC") VALUES
  (13, 'bob@today.com', '"Li, Si" <li@x.cn>', ''),
  (23, 'a@x.cn', 'b@x.cn', 'c@x.cn');
INSERT INTO mail3 ("MailID", "SendDate", "MSubject") VALUES
  (13, '2026-12-07 10:05:00', E'a < b & c\r\n  @to'),
  (23, '2026-12-08 09:00:00', '季度报告');
)SQL"));
    // head and tail wrap every quote header, so a change to any style string in them breaks both
    // checks below.
    const QString head = QStringLiteral("<blockquote style=\"margin-top: 0px; margin-bottom: 0px;  margin-left: 0.5em;\">"
                                        "<div style=\"border:none;border-top:solid #B5C4DF  1.0pt;padding:3.0pt 0cm 0cm 0cm\">"
                                        "<div style=\"PADDING-RIGHT: 8px; PADDING-LEFT: 8px; FONT-SIZE: 12px;FONT-FAMILY:tahoma;"
                                        "COLOR:#000000; BACKGROUND: #efefef;  PADDING-BOTTOM: 8px; PADDING-TOP: 8px\">");
    const QString tail = QStringLiteral("</div></div></blockquote>");
    // An address holding "@to" keeps it: values are never searched for placeholders.
    EXPECT_EQ(GetMailtitle(QStringLiteral("13")),
              head + QStringLiteral("<div><b>From:</b>&nbsp;bob@today.com</div>"
                                    "<div><b>Date:</b>&nbsp;2026-12-07&nbsp;10:05:00</div>"
                                    "<div><b>To:</b>&nbsp;\"Li,&nbsp;Si\"&nbsp;&lt;li@x.cn&gt;</div>"
                                    "<div><b>Subject:</b>&nbsp;a&nbsp;&lt;&nbsp;b&nbsp;&amp;&nbsp;c&nbsp;&nbsp;@to</div>")
                  + tail);
    // Mail 23 has a non-empty CC and so gets a CC line; mail 13's empty CC gets none in the exact
    // string above.
    EXPECT_TRUE(GetMailtitle(QStringLiteral("23")).contains(QStringLiteral("<div><b>CC:</b>&nbsp;c@x.cn</div>")));
    // An empty, negative or unknown id, an id with extra text and a non-numeric id each give an
    // empty string instead of a header.
    for (const char *id : {"", "-1", "33", "1;DROP", "abc"})
        EXPECT_EQ(GetMailtitle(QString::fromLatin1(id)), QString()) << id;
}

TEST(ComposeFill, StoredColoursBecomeLowerCaseHtml)
{
    // The stored value keeps blue in the high byte and red in the low byte. For 0xDFC4B5 the bytes
    // read low to high are B5, C4 and DF, which gives "#b5c4df", always in lower case.
    EXPECT_EQ(ColorToHtmlColor(0), QStringLiteral("#000000"));
    EXPECT_EQ(ColorToHtmlColor(0x0000FF), QStringLiteral("#ff0000"));   // red lives in the low byte
    EXPECT_EQ(ColorToHtmlColor(0xDFC4B5), QStringLiteral("#b5c4df"));
}
