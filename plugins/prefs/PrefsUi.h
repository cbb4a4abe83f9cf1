#pragma once
// Small pieces the option dialogs share: their language texts (section "3003"), the
// question and warning boxes, and long work run off the main thread behind a busy dialog.
#include "Public/gui/Prompts.h"

#include <QString>
#include <functional>

class QBoxLayout;
class QDialog;
class QMessageBox;
class QPushButton;
class QWidget;

namespace mt::prefs {

// Caption key of section "3003", else the built-in default.
QString Text(int key, const QString &def);

// A toolbar button captioned from key of section "3003"; Enter in an editor never presses it.
QPushButton *AddButton(QWidget *owner, QBoxLayout *row, int key, const char *def, const char *name);
// The bottom row with the "关闭" button, which closes the dialog as accepted.
void AddCloseRow(QDialog *dialog, QBoxLayout *lay);

// An OK/Cancel question with Cancel as the default button; true on OK.
bool AskOkCancel(QWidget *parent, const QString &caption, const QString &text, bool warning = false);
// A warning box with OK.
void Warn(QWidget *parent, const QString &caption, const QString &text);

// Message boxes with Chinese, named buttons ("OK", "Yes", "No"), so a script can answer them.
void NameButtons(QMessageBox &box);
// Asks whether the certificate of that fingerprint, which did not verify, is to be trusted
// for this account and server alone (box "CertificateQuestion", No the default); true on Yes.
bool AskTrustCertificate(QWidget *parent, const QString &server, int port, const QString &fingerprint);

// Reports (done, total) from the job; any thread.
using JobProgress = mt::gui::JobProgress;

// Runs job in the worker pool while a modal dialog shows text and the progress it reports;
// returns once the job has ended. The dialog cannot be closed meanwhile. An exception of the
// job is raised again here.
void RunWithProgress(QWidget *parent, const QString &text, const std::function<void(const JobProgress &)> &job);

} // namespace mt::prefs
