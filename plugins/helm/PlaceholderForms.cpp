/*
 * Implements each module interface method by passing its name and its arguments, turned into
 * strings, to record. RunHelper lets a caller name one of the workspace call helpers and run it
 * from inside this form. It reports the outcome as a short string.
 */
#include "plugins/helm/PlaceholderForms.h"

#include "Public/Globals.h"
#include "Public/uIntFunct.h"

TFHelm::TFHelm(QWidget *parent) : TPlaceholderForm(parent)
{
    setObjectName(QStringLiteral("TFHelm"));
}

void TFHelm::GetClientCard(ClientGrove *Data)
{
    // Only whether Data is null is recorded, as "ptr" or "null", never the card's fields.
    record(QStringLiteral("GetClientCard"), {QString::fromLatin1(Data ? "ptr" : "null")});
}

void TFHelm::KillQueryText()
{
    record(QStringLiteral("KillQueryText"), {});
}

void TFHelm::MailRcvToNode(const QString &Json)
{
    record(QStringLiteral("MailRcvToNode"), {Json});
}

void TFHelm::SetPageStyle(int Style)
{
    record(QStringLiteral("SetPageStyle"), {QString::number(Style)});
}

void TFHelm::ShowLetterRollPopMenu()
{
    record(QStringLiteral("ShowLetterRollPopMenu"), {});
}

void TFHelm::GetPopBtn()
{
    record(QStringLiteral("GetPopBtn"), {});
}

void TFHelm::DeleteMail()
{
    record(QStringLiteral("DeleteMail"), {});
}

void TFHelm::SetMailtoList(const QString &MailID)
{
    record(QStringLiteral("SetMailtoList"), {MailID});
}

void TFHelm::SetGuiBingBtn(bool Show)
{
    // The flag is recorded as the text "true" or "false".
    record(QStringLiteral("SetGuiBingBtn"), {QString::fromLatin1(Show ? "true" : "false")});
}

QString TFHelm::RunHelper(const QString &helper, int arg)
{
    try {
        // Each known name runs one helper, and arg reaches only the helpers that take a number.
        // OpenNewMail gets arg twice: cast to quint8 and as decimal text, so 300 arrives as 44 and
        // "300". GetShowAlert gets fixed caption, subject and hints texts, with arg and 4.
        if (helper == QLatin1String("ClearDisplay"))
            ClearDisplay();
        else if (helper == QLatin1String("FetchDisplayHtml"))
            FetchDisplayHtml();
        else if (helper == QLatin1String("RefreshListHeader"))
            RefreshListHeader(arg);
        else if (helper == QLatin1String("RecountBoxTree"))
            RecountBoxTree(arg);
        else if (helper == QLatin1String("GetFocusedBoxNode"))
            GetFocusedBoxNode();
        else if (helper == QLatin1String("OpenNewMail"))
            OpenNewMail(static_cast<quint8>(arg), QString::number(arg), this);
        else if (helper == QLatin1String("OpenNewMailGroup"))
            OpenNewMailGroup();
        else if (helper == QLatin1String("GetShowAlert"))
            GetShowAlert(QStringLiteral("caption"), QStringLiteral("subject"), arg, QStringLiteral("hints"), 4);
        else
            return QStringLiteral("unknown helper");
    } catch (const std::exception &ex) {
        // Only exceptions derived from std::exception become a "raised: " reply carrying the
        // message. An unknown name returns before this point with "unknown helper".
        return QStringLiteral("raised: ") + QString::fromUtf8(ex.what());
    }
    // Reached only when a known helper returned without throwing.
    return QStringLiteral("ok");
}

