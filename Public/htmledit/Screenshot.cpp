// The compose window's screenshot: our capture program writes a PNG to a path we give it;
// the window waits for it without blocking and inserts the picture at the caret.
#include "Public/htmledit/HtmlEdit.h"

#include "Public/core/uQvunit.h"

#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>

namespace {

// What the capture program's exit codes mean: 0 a file was written, 1 the user cancelled;
// anything else (no screen to grab, a write error) is a failure the user is told about.
constexpr int kCaptured = 0;
constexpr int kCancelled = 1;

void ShowFailure(QWidget *parent)
{
    auto *box = new QMessageBox(QMessageBox::Warning, LangText(QStringLiteral("2006"), QStringLiteral("503"), QStringLiteral("截屏")),
                                LangText(QStringLiteral("2006"), QStringLiteral("523"), QStringLiteral("截图失败")),
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("ScreenshotFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

void GetScreenshotsPIC(TFrameHtmlEdit *editor, QWidget *window)
{
    if (!editor || editor->m_capturing)
        return;   // one capture at a time per editor
    try {
        const QString out = GetTempDir() + QStringLiteral("clipshot-") + NewGuidPlain() + QStringLiteral(".png");
        QFile::remove(out);
        auto *proc = new QProcess(editor);
        editor->m_capturing = true;
        QPointer<TFrameHtmlEdit> ed(editor);
        QPointer<QWidget> win(window ? window : editor->fromHandle());
        auto finish = [ed, win, proc, out](bool failed) {
            if (ed) {
                ed->m_capturing = false;
                if (failed)
                    ShowFailure(win ? win.data() : ed->fromHandle());
            }
            QFile::remove(out);
            proc->deleteLater();
        };
        QObject::connect(proc, &QProcess::errorOccurred, editor, [proc, finish](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;   // a crash also ends in finished()
            wLog(QStringLiteral("TFLetterPad.GetScreenshotsPIC --") + proc->errorString());
            finish(true);
        });
        QObject::connect(proc, &QProcess::finished, editor, [ed, out, finish](int code, QProcess::ExitStatus status) {
            bool failed = status != QProcess::NormalExit || (code != kCaptured && code != kCancelled);
            if (!failed && code == kCaptured && ed) {
                try {
                    if (!QFile::exists(out) || !ed->insertPicture(out)) {
                        wLog(QStringLiteral("InsertHtmlPIC -- no picture from ") + out);
                        failed = true;
                    } else {
                        ed->focusEditor();
                    }
                } catch (const std::exception &e) {
                    wLog(QStringLiteral("InsertHtmlPIC --") + QString::fromLocal8Bit(e.what()));
                    failed = true;
                }
            }
            finish(failed);
        });
        proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc->start(GetExePath() + QStringLiteral("clipshot"), {out});
    } catch (const std::exception &e) {
        editor->m_capturing = false;
        wLog(QStringLiteral("TFLetterPad.GetScreenshotsPIC --") + QString::fromLocal8Bit(e.what()));
        ShowFailure(window);
    }
}
