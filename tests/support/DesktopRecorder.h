#pragma once
// Stands in for the desktop while it lives: every URL handed to QDesktopServices under
// the usual schemes is recorded instead of opened.
#include <QList>
#include <QObject>
#include <QUrl>

namespace mt::test {

class DesktopRecorder : public QObject
{
    Q_OBJECT
public:
    DesktopRecorder();
    ~DesktopRecorder() override;
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace mt::test
