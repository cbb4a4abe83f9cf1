#pragma once
// A reception sink that keeps the status lines and alerts a run shows, for tests to read.

#include "Public/reception/ReceptionController.h"

#include <QStringList>

namespace mt::test {

struct StatusSink : mt::reception::ReceptionSink
{
    QStringList statuses, alerts;  // an alert as "caption | text"
    void ShowStatusMsg(const QString &text) override { statuses << text; }
    void ShowAlert(const QString &caption, const QString &text, int) override { alerts << caption + " | " + text; }
    void GetTarvoEa(const QString &, const QString &) override {}
};

} // namespace mt::test
