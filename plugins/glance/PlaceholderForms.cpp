/*
 * Implements TFGlance and TFGlanceEx as TPlaceholderForm subclasses whose IGlance methods only
 * pass the method name and the arguments, turned into strings, to record(). The two classes format
 * their records the same way and differ only in object name and in TFGlanceEx's form tag. Pointers
 * are logged as "ptr" or "null", model indexes by row, and bools as "true" or "false".
 */
#include "plugins/glance/PlaceholderForms.h"

#include "Public/Globals.h"

TFGlance::TFGlance(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFGlance"));
}

void TFGlance::GetDispMail(EMailDisp *p)
{
    // Only whether p is null is recorded; the pointee is never read.
    record(QStringLiteral("GetDispMail"), {QString::fromLatin1(p ? "ptr" : "null")});
}

void TFGlance::GetDispMail(const QModelIndex &Node)
{
    // Only the row is kept, so an invalid index is recorded as "row -1".
    record(QStringLiteral("GetDispMail"), {QStringLiteral("row %1").arg(Node.row())});
}

void TFGlance::GetDispMail(int DispMailID, bool ShowMenu)
{
    // Example: (42, true) is recorded as {"42", "true"}.
    record(QStringLiteral("GetDispMail"), {QString::number(DispMailID), QString::fromLatin1(ShowMenu ? "true" : "false")});
}

void TFGlance::WebNull()
{
    // Calls without arguments record an empty list.
    record(QStringLiteral("WebNull"), {});
}

void TFGlance::SetWebDisp()
{
    record(QStringLiteral("SetWebDisp"), {});
}

void TFGlance::GetDisplayHtml()
{
    record(QStringLiteral("GetDisplayHtml"), {});
}

void TFGlance::SetMemo(const QString &Memo)
{
    // The memo text is recorded verbatim.
    record(QStringLiteral("SetMemo"), {Memo});
}

void TFGlance::ShowEmailFile(const QString &FileName)
{
    record(QStringLiteral("ShowEmailFile"), {FileName});
}

void TFGlance::ShowDispExMenu(int Value)
{
    record(QStringLiteral("ShowDispExMenu"), {QString::number(Value)});
}

TFGlanceEx::TFGlanceEx(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFGlanceEx"));
    // Tag 100 is set here; TFGlance sets no tag.
    SetFormTag(this, 100);
}

void TFGlanceEx::GetDispMail(EMailDisp *p)
{
    // These records match TFGlance's word for word, so a record alone does not show which of the
    // two forms received the call.
    record(QStringLiteral("GetDispMail"), {QString::fromLatin1(p ? "ptr" : "null")});
}

void TFGlanceEx::GetDispMail(const QModelIndex &Node)
{
    record(QStringLiteral("GetDispMail"), {QStringLiteral("row %1").arg(Node.row())});
}

void TFGlanceEx::GetDispMail(int DispMailID, bool ShowMenu)
{
    record(QStringLiteral("GetDispMail"), {QString::number(DispMailID), QString::fromLatin1(ShowMenu ? "true" : "false")});
}

void TFGlanceEx::WebNull()
{
    record(QStringLiteral("WebNull"), {});
}

void TFGlanceEx::SetWebDisp()
{
    record(QStringLiteral("SetWebDisp"), {});
}

void TFGlanceEx::GetDisplayHtml()
{
    record(QStringLiteral("GetDisplayHtml"), {});
}

void TFGlanceEx::SetMemo(const QString &Memo)
{
    record(QStringLiteral("SetMemo"), {Memo});
}

void TFGlanceEx::ShowEmailFile(const QString &FileName)
{
    record(QStringLiteral("ShowEmailFile"), {FileName});
}

void TFGlanceEx::ShowDispExMenu(int Value)
{
    record(QStringLiteral("ShowDispExMenu"), {QString::number(Value)});
}

