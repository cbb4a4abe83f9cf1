#pragma once
// The classification service: "归并" files the mails of the open list under the customers
// whose contacts sent or received them. A run takes a snapshot of the rows it visits, matches
// them on a worker while the progress window shows, offers the matches in the result window
// and files the checked ones in one transaction, then takes their rows out of the list it
// walked. MailClassif returns at once; the windows are modal and the run ends itself.
#include "Public/frame/uHotIntf.h"
#include "Public/tree/MailFiling.h"
#include "plugins/sorter/ClassifyMatch.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>

class TFSplashDlg;
class TFMailClassify;

namespace sorter {

class ClassifyRun : public QObject
{
    Q_OBJECT
public:
    // Starts a run in mode on the current mail list; null when one runs already.
    static ClassifyRun *start(int mode);
    // The run under way, if any.
    static ClassifyRun *current();
    ~ClassifyRun() override;

    TFSplashDlg *splash() const;
    TFMailClassify *resultForm() const;

signals:
    void ended();

private:
    explicit ClassifyRun(int mode);
    void begin();
    void walkDone(const QList<Proposal> &proposals);
    void walkFailed(const QString &message);
    void apply(const QList<mt::tree::ContactFiling> &checked);
    void applied(const QList<qint64> &filed);
    void applyFailed(const QString &message);
    void end();

    int m_mode = 0;
    QPointer<QWidget> m_list;   // the list walked, and the one whose rows go
    QPointer<TFSplashDlg> m_splash;
    QPointer<TFMailClassify> m_result;
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
    bool m_ended = false;
};

} // namespace sorter

class TClassifyMode : public QObject, public IClassify
{
    Q_OBJECT
    Q_INTERFACES(IClassify)
public:
    TClassifyMode();
    void MailClassif(int Mtype) override;
};
