#pragma once
// A saved enterprise address book as the download leaves it (UTF-8 with byte-order mark,
// one element a line): departments with a sub-department, a group, the mailing-list
// section, one line whose closing quote got lost before a '?' (the repair fixes it), one
// that stays broken, and an entry without an address.
#include "tests/support/TestFiles.h"

#include <QString>

namespace mt::test::compose {

inline const char kCorpBook[] =
    "\xEF\xBB\xBF<address>\n"
    "<info type=\"version\" value=\"5\" />\n"
    "<info type=\"addressbegin\" id=\"1\" name=\"总部\" parent=\"0\" />\n"
    "<info type=\"addressbegin\" id=\"2\" name=\"销售部\" parent=\"1\" />\n"
    "<info type=\"child\" id=\"wang.xin@corp.example\" name=\"王鑫\" parent=\"2\" />\n"
    "<info type=\"child\" id=\"zhao@corp.example\" name=\"赵? parent=\"2\" />\n"
    "<info type=\"child\" id=\"broken@corp.example\" name=\"坏 parent=\"2\" />\n"
    "<info type=\"child\" id=\"nomail\" name=\"无地址\" parent=\"2\" />\n"
    "<info type=\"closed\" id=\"2\" />\n"
    "<info type=\"child\" id=\"li.ming@corp.example\" name=\"李明\" parent=\"1\" />\n"
    "<info type=\"closed\" id=\"1\" />\n"
    "<info type=\"groupbegin\" id=\"7\" name=\"项目组\" parent=\"0\" />\n"
    "<info type=\"groupchild\" id=\"wang.xin@corp.example\" name=\"王鑫\" parent=\"7\" />\n"
    "<info type=\"groupclosed\" id=\"7\" />\n"
    "<info type=\"letterrollbegin\" id=\" \" name=\" 【邮件列表】 \" list=\" \" parent=\"0\" />\n"
    "<info type=\"letterroll\" list=\"all@corp.example\" name=\"all\" parent=\"0\" remark=\"全体员工\" />\n"
    "</address>\n";

// Writes the book as <program>/Storage/TarvoEa/corp.example.xml.
inline bool WriteCorpBook(const QString &programRoot)
{
    return writeFile(programRoot + QStringLiteral("Storage/TarvoEa/corp.example.xml"), QByteArray(kCorpBook));
}

} // namespace mt::test::compose
