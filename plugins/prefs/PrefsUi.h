#pragma once
// Small pieces the option dialogs share: their language texts (section "3003"), the
// question and warning boxes, and long work run off the main thread behind a busy dialog.
#include <QString>
#include <functional>

class QWidget;

namespace mt::prefs {

// Caption key of section "3003", else the built-in default.
QString Text(int key, const QString &def);

// An OK/Cancel question with Cancel as the default button; true on OK.
bool AskOkCancel(QWidget *parent, const QString &caption, const QString &text, bool warning = false);
// A warning box with OK.
void Warn(QWidget *parent, const QString &caption, const QString &text);

// Reports (done, total) from the job; any thread.
using JobProgress = std::function<void(int done, int total)>;

// Runs job in the worker pool while a modal dialog shows text and the progress it reports;
// returns once the job has ended. The dialog cannot be closed meanwhile. An exception of the
// job is raised again here.
void RunWithProgress(QWidget *parent, const QString &text, const std::function<void(const JobProgress &)> &job);

} // namespace mt::prefs
