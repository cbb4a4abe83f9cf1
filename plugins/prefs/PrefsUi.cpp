#include "plugins/prefs/PrefsUi.h"

#include "Public/gui/Prompts.h"
#include "Public/core/uQvunit.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QMessageBox>
#include <QVBoxLayout>

namespace mt::prefs {

QString Text(int key, const QString &def)
{
    return LangText(QStringLiteral("3003"), QString::number(key), def);
}

QPushButton *AddButton(QWidget *owner, QBoxLayout *row, int key, const char *def, const char *name)
{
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
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
}

bool AskOkCancel(QWidget *parent, const QString &caption, const QString &text, bool warning)
{
    return mt::gui::AskOkCancel(parent, caption, text, warning ? QMessageBox::Warning : QMessageBox::Question);
}

void Warn(QWidget *parent, const QString &caption, const QString &text)
{
    mt::gui::ShowMessage(parent, QMessageBox::Warning, caption, text);
}

void RunWithProgress(QWidget *parent, const QString &text, const std::function<void(const JobProgress &)> &job)
{
    mt::gui::RunWithProgress(parent, text, job);
}

} // namespace mt::prefs
