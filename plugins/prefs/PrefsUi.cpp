/*
 * Thin wrappers over the shared prompt and progress functions, giving the option dialogs captions
 * from language section 3003 and fixed object names for buttons.
 */
#include "plugins/prefs/PrefsUi.h"

#include "Public/gui/Prompts.h"
#include "Public/core/uQvunit.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QMessageBox>
#include <QVBoxLayout>

namespace mt::prefs {

QString Text(int key, const QString &def)
{
    // The key goes to LangText as decimal text, e.g. 641 becomes "641", with def as the fallback.
    return LangText(QStringLiteral("3003"), QString::number(key), def);
}

QPushButton *AddButton(QWidget *owner, QBoxLayout *row, int key, const char *def, const char *name)
{
    // def is taken as UTF-8, so Chinese defaults written in the source keep their characters.
    auto *b = new QPushButton(Text(key, QString::fromUtf8(def)), owner);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
}

void AddCloseRow(QDialog *dialog, QBoxLayout *lay)
{
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("关闭"), dialog);
    close->setObjectName(QStringLiteral("BtnClose"));
    close->setAutoDefault(false);
    bottom->addWidget(close);
    lay->addLayout(bottom);
    // Close accepts rather than rejects, so exec() returns Accepted when the dialog is left this
    // way.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
}

bool AskOkCancel(QWidget *parent, const QString &caption, const QString &text, bool warning)
{
    // The only difference is the icon: Warning or Question.
    return mt::gui::AskOkCancel(parent, caption, text, warning ? QMessageBox::Warning : QMessageBox::Question);
}

void Warn(QWidget *parent, const QString &caption, const QString &text)
{
    mt::gui::ShowMessage(parent, QMessageBox::Warning, caption, text);
}

void NameButtons(QMessageBox &box)
{
    const struct { QMessageBox::StandardButton which; const char *name; const char *text; } buttons[] = {
        {QMessageBox::Ok, "OK", "确定"}, {QMessageBox::Yes, "Yes", "是(&Y)"}, {QMessageBox::No, "No", "否(&N)"}};
    // Buttons the box does not have are skipped, so a Yes/No box gets only two of them renamed.
    for (const auto &b : buttons)
        if (QAbstractButton *button = box.button(b.which)) {
            button->setObjectName(QLatin1String(b.name));
            button->setText(QString::fromUtf8(b.text));
        }
}

bool AskTrustCertificate(QWidget *parent, const QString &server, int port, const QString &fingerprint)
{
    // Never taken silently: the user sees the certificate's fingerprint and decides for
    // this account and this server alone.
    QMessageBox box(QMessageBox::Warning, Text(641, QStringLiteral("证书无法验证")),
                    Text(642, QStringLiteral("服务器 %1 的证书无法验证，可能不是该服务器的证书。"))
                            .arg(server + QLatin1Char(':') + QString::number(port))
                        + QStringLiteral("\n\n") + Text(643, QStringLiteral("SHA-256 指纹：")) + QLatin1Char('\n') + fingerprint
                        + QStringLiteral("\n\n")
                        + Text(644, QStringLiteral("请与邮件服务器的管理员核对指纹。确定只为此账号信任这个证书吗？")),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("CertificateQuestion"));
    NameButtons(box);
    // No is the default, so pressing Enter refuses the certificate.
    box.setDefaultButton(QMessageBox::No);
    // Selectable text lets the user copy the fingerprint to check it against the administrator's.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    return box.exec() == QMessageBox::Yes;
}

void RunWithProgress(QWidget *parent, const QString &text, const std::function<void(const JobProgress &)> &job)
{
    // Passes straight through to the shared implementation; the job's thread and the rethrowing of
    // exceptions come from there.
    mt::gui::RunWithProgress(parent, text, job);
}

} // namespace mt::prefs
