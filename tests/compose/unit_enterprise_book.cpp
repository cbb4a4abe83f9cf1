// Saved enterprise address books: the line repair, lines parsed on their own, the tree of
// departments, groups and mailing lists, the rows each node lists, and the search.
#include "Public/compose/EnterpriseBook.h"
#include "Public/core/uQvunit.h"
#include "tests/compose/ComposeFixture.h"
#include "tests/compose/EaBookFixture.h"

#include <functional>

using namespace mt::compose;
using namespace mt::test::compose;

namespace {

// Each row becomes "eaType:email", so the tests compare the row kind and the address together.
QStringList emails(const std::vector<const EaRow *> &rows)
{
    QStringList out;
    for (const EaRow *r : rows)
        out << r->eaType + QLatin1Char(':') + r->email;
    return out;
}

// The tree as indented "text" lines, children under their parents.
QString dump(const EaBook &book)
{
    QString out;
    // For a parent, scans all nodes in index order and appends its children, each indented two
    // spaces per level, each followed by its own children. It starts from parent -1, the roots.
    std::function<void(int, int)> walk = [&](int parent, int depth) {
        for (int i = 0; i < int(book.nodes.size()); ++i) {
            if (book.nodes[size_t(i)].parent != parent)
                continue;
            out += QString(depth * 2, u' ') + book.nodes[size_t(i)].text + QLatin1Char('\n');
            walk(i, depth + 1);
        }
    };
    walk(-1, 0);
    return out;
}

} // namespace

TEST(EnterpriseBook, LinesParsedOnTheirOwn)
{
    TempProgram program;
    // broken starts true, so the check below shows that the call clears it.
    bool broken = true;
    auto info = ParseEaLine(QStringLiteral(R"(<info type="letterroll" list="l@c.cn" name="n" parent="0" remark="全体" />)"), &broken);
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(broken);
    EXPECT_EQ(info->type, "letterroll");
    EXPECT_EQ(info->list, "l@c.cn");
    EXPECT_EQ(info->remark, "全体");

    // The name's closing quote is missing, yet the line is read with name "赵?" and parent "2".
    info = ParseEaLine(QString::fromUtf8(R"(<info type="child" id="z@c.cn" name="赵? parent="2" />)"), &broken);
    ASSERT_TRUE(info.has_value()) << "repaired";
    EXPECT_EQ(info->name, QString::fromUtf8("赵?"));
    EXPECT_EQ(info->parent, "2");

    for (const char *bad : {R"(<info type="child" id="b@c.cn" name="坏 parent="2" />)",
                            // Entities of a document type are never expanded.
                            R"(<!DOCTYPE info [<!ENTITY x "evil">]><info type="child" id="&x;@c.cn" name="n" parent="1"/>)",
                            R"(<info type="child" id="a@c.cn" name="n" parent="1" /><info type="child")"}) {
        // Each bad line gives no entry and sets broken: an unclosed name, a document type
        // declaring an entity, and two elements on one line.
        EXPECT_FALSE(ParseEaLine(QString::fromUtf8(bad), &broken).has_value()) << bad;
        EXPECT_TRUE(broken) << bad;
    }
    // The root's tags are no entries and no errors.
    EXPECT_FALSE(ParseEaLine(QStringLiteral("</address>"), &broken).has_value());
    EXPECT_FALSE(broken);
}

TEST(EnterpriseBook, SavedBooksAsTreesAndRows)
{
    TempProgram program;
    ASSERT_TRUE(WriteCorpBook(program.root));
    // A book in a subfolder with an upper-case ".XML" ending is loaded, while "notes.xml.bak" is
    // not. That leaves 2 books, in the order checked below.
    ASSERT_TRUE(mt::test::writeFile(program.path("Storage/TarvoEa/sub/other.example.XML"),
                                    "<address>\n<info type=\"child\" id=\"solo@other.example\" name=\"Solo\" parent=\"0\" />\n</address>\n"));
    ASSERT_TRUE(mt::test::writeFile(program.path("Storage/TarvoEa/notes.xml.bak"), "<address/>"));

    const EnterpriseBooks books = LoadEnterpriseBooks(EnterpriseBookFolder());
    ASSERT_EQ(books.books.size(), 2u);
    EXPECT_EQ(books.books[0].domain, "corp.example");
    EXPECT_EQ(books.books[1].domain, "other.example");
    EXPECT_EQ(dump(books.books[0]), QString::fromUtf8("总部\n"
                                                      "  销售部\n"
                                                      "    王鑫\n"
                                                      "    赵?\n"
                                                      "  李明\n"
                                                      "项目组\n"
                                                      "  王鑫\n"
                                                      "【邮件列表】\n"
                                                      "  全体员工\n"));
    // Rows in load order, numbered from 1; the broken line and the entry without an
    // address give none, and the broken line is logged.
    ASSERT_EQ(books.rows.size(), 6u);
    EXPECT_EQ(emails(SearchEaRows(books, QString())),
              (QStringList{"child:wang.xin@corp.example", "child:zhao@corp.example", "child:li.ming@corp.example",
                           "groupchild:wang.xin@corp.example", "letterroll:all@corp.example", "child:solo@other.example"}));
    EXPECT_EQ(books.rows[4].name, QString::fromUtf8("全体员工")) << "a list shows its remark";
    // The sixth row has mid 6, so rows are numbered from 1 across both books.
    EXPECT_EQ(books.rows[5].mid, 6);
    EXPECT_EQ(books.rows[5].parentId, 0);
    // The broken line of the corp.example book is recorded in the monthly log.
    EXPECT_TRUE(QString::fromUtf8(mt::test::readFile(MonthlyLogPath())).contains("GetXMLToDB 1 --corp.example"));

    // What each node lists.
    const auto nodeOf = [&](const char *text) {
        const auto &nodes = books.books[0].nodes;
        for (int i = 0; i < int(nodes.size()); ++i)
            if (nodes[size_t(i)].text == QString::fromUtf8(text))
                return i;
        return -2;
    };
    // Node -1 lists every row of book 0, which is 5 of the 6.
    EXPECT_EQ(emails(EaListRows(books, 0, -1)).size(), 5);
    EXPECT_EQ(emails(EaListRows(books, 0, nodeOf("销售部"))),
              (QStringList{"child:wang.xin@corp.example", "child:zhao@corp.example"}));
    EXPECT_EQ(emails(EaListRows(books, 0, nodeOf("总部"))), QStringList{"child:li.ming@corp.example"}) << "direct members only";
    EXPECT_EQ(emails(EaListRows(books, 0, nodeOf("项目组"))), QStringList{"groupchild:wang.xin@corp.example"});
    EXPECT_EQ(emails(EaListRows(books, 0, nodeOf("王鑫"))), QStringList{"child:wang.xin@corp.example"});
    EXPECT_EQ(emails(EaListRows(books, 0, nodeOf("【邮件列表】"))), QStringList{"letterroll:all@corp.example"});
    EXPECT_EQ(emails(EaListRows(books, 1, -1)), QStringList{"child:solo@other.example"});
    // A book index past the last book gives no rows.
    EXPECT_TRUE(EaListRows(books, 2, -1).empty());

    // Search: pinyin initials and spelling of the name, address in any case, literal text.
    const struct
    {
        const char *text;
        QStringList found;
    } searches[] = {
        {"wx", {"child:wang.xin@corp.example", "groupchild:wang.xin@corp.example"}},
        {"LIMING", {"child:li.ming@corp.example"}},
        {"SOLO@", {"child:solo@other.example"}},
        {"全体", {"letterroll:all@corp.example"}},
        {"%", {}},
        {"wang%", {}},
    };
    for (const auto &s : searches)
        EXPECT_EQ(emails(SearchEaRows(books, QString::fromUtf8(s.text))), s.found) << s.text;
}
