/*
 * Shows a merge run's progress in a fixed-size window and turns every way of leaving it into a
 * request. Cancel, Escape and the close box emit stopRequestedSignal once while the walk runs, or
 * dismissed after showFailure. Only finish, which sets m_closing first, lets the window really
 * close.
 */
#include "plugins/sorter/TFSplashDlg.h"

#include "Public/gui/TFBasefrom.h"
#include "Public/core/uQvunit.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString T(int key, const char *def)
{
    return LangText(QStringLiteral("3002"), QString::number(key), QString::fromUtf8(def));
}
} // namespace

TFSplashDlg::TFSplashDlg(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("FSplashDlg"));
    setFont(TFBasefrom::FormFont());
    setWindowTitle(T(200, "邮件归并"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(18, 10, 18, 10);
    v->setSpacing(6);
    auto *top = new QHBoxLayout;
    l1 = new QLabel(T(201, "正在归并邮件"), this);
    l1->setObjectName(QStringLiteral("l1"));
    m_wait = new QLabel(T(202, "请稍后......"), this);
    m_wait->setObjectName(QStringLiteral("lblWait"));
    top->addWidget(l1);
    top->addWidget(m_wait);
    top->addStretch();
    v->addLayout(top);
    auto *bottom = new QHBoxLayout;
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar"));
    m_bar->setTextVisible(true);
    // A range of 0 to 0 shows a busy indicator until setMaximum gives the bar a real range.
    m_bar->setRange(0, 0);
    m_cancel = new QPushButton(T(203, "取消"), this);
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    m_cancel->setDefault(true);
    bottom->addWidget(m_bar, 1);
    bottom->addWidget(m_cancel);
    v->addLayout(bottom);
    setFixedSize(550, 98);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_failed)
            emit dismissed();
        else
            requestStop();
    });
}

void TFSplashDlg::setMaximum(int n)
{
    // With n = 0 the range would be 0 to 0 and turn the bar back into a busy indicator; the lower
    // limit of 1 keeps it a bar at 0%.
    m_bar->setRange(0, std::max(n, 1));
    m_bar->setValue(0);
}

void TFSplashDlg::setProgress(int done)
{
    // QProgressBar ignores values outside its range, so a count above the maximum is clamped and
    // leaves the bar full.
    m_bar->setValue(std::min(done, m_bar->maximum()));
}

int TFSplashDlg::progress() const { return m_bar->value(); }

void TFSplashDlg::showFailure(const QString &text)
{
    m_failed = true;
    l1->setText(text);
    m_wait->clear();
}

void TFSplashDlg::finish()
{
    // m_closing is set before done and close, so the reject and closeEvent overrides let both
    // through.
    m_closing = true;
    done(QDialog::Rejected);
    close();
}

void TFSplashDlg::requestStop()
{
    // A second request does nothing; the disabled button and this flag keep the signal to one
    // emission.
    if (BGStop)
        return;
    BGStop = true;
    m_cancel->setEnabled(false);
    emit stopRequestedSignal();
}

void TFSplashDlg::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    // The walk ends first; the run closes the window when it has.
    event->ignore();
    if (m_failed)
        emit dismissed();
    else
        requestStop();
}

void TFSplashDlg::reject()
{
    if (m_closing) {
        QDialog::reject();
        return;
    }
    if (m_failed)
        emit dismissed();
    else
        requestStop();
}
