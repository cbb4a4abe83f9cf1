#pragma once
// The modal prompts the forms share: an OK/Cancel question, a message box, and long work
// run off the main thread behind a busy dialog. Real modal windows, so a test answers
// them as a user would.
#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace mt::gui {

// An OK/Cancel box with Cancel as the default button; true on OK.
Q_DECL_EXPORT bool AskOkCancel(QWidget *parent, const QString &caption, const QString &text,
                               QMessageBox::Icon icon = QMessageBox::Question);
// A box with OK only.
Q_DECL_EXPORT void ShowMessage(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text);

// Where a save dialog starts: the user's documents folder, the home folder when there is
// none (never the program folder, the working directory a dialog would otherwise take).
Q_DECL_EXPORT QString DocumentsFolder();
// fileName in DocumentsFolder(): a save dialog's starting selection.
Q_DECL_EXPORT QString InDocuments(const QString &fileName);

// Reports (done, total) from the job; any thread.
using JobProgress = std::function<void(int done, int total)>;

// Runs job in the worker pool while a dialog shows text and the progress it reports;
// returns once the job has ended. The dialog cannot be closed meanwhile; the user's input to
// the other windows is held back, and a window the user closes meanwhile closes once the job
// has ended. An exception of the job is raised again here.
Q_DECL_EXPORT void RunWithProgress(QWidget *parent, const QString &text, const std::function<void(const JobProgress &)> &job);

// A load run in the worker pool while the caller waits in a local event loop, so the window
// keeps painting. The user's input is held back meanwhile, as a modal dialog would, and a
// window the user closes meanwhile closes once the job has ended; the busy dialog with text
// shows only once the job has taken showAfterMs. Returns only once the job
// has ended, also when the application is told to quit meanwhile. The job's exception is
// raised again here. Callers check afterwards whether a newer load replaced theirs.
Q_DECL_EXPORT void LoadOffMainThread(QWidget *parent, const QString &text, const std::function<void()> &job, int showAfterMs = 1000);

} // namespace mt::gui
