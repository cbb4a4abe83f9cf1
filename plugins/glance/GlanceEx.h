#pragma once
// The stand-alone reading window: the pane with a tool bar (reply, reply all, forward,
// prior, next), on top for its first second, its placement kept in Option/layout.ini.
// Also the window of a message file opened from an attachment.
#include "plugins/glance/GlancePane.h"

#include <QPersistentModelIndex>

class QToolBar;

class TFGlanceEx : public TFGlance
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFGlanceEx(QWidget *parent = nullptr);
    ~TFGlanceEx() override;

    using TFGlance::GetDispMail;
    // A list row: it also becomes the anchor of prior and next.
    void GetDispMail(const QModelIndex &Node) override;
    void ShowDispExMenu(int DispShow) override;
    // Prior and next over the current mail list; false when nothing changed.
    Q_INVOKABLE bool ShowNext();
    Q_INVOKABLE bool ShowPrior();
    // Reply (0), reply all (1), forward (2).
    Q_INVOKABLE void Answer(int tag);
    // A new message-file window over a display folder, freed with owner.
    static TFGlanceEx *OpenMessageFile(QWidget *owner, const QString &folder);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool showListRow(const QModelIndex &row);
    // The row of the shown mail in the current list, found from the anchor kept while the
    // list keeps that row, else by the mail's id.
    QModelIndex shownRow(const QAbstractItemModel *model, qint64 mailId) const;
    // One persistent index only: one for every row of a large list made each step slow.
    QPersistentModelIndex m_anchor;
    QToolBar *m_bar = nullptr;
    QAction *m_prior = nullptr;
    QAction *m_next = nullptr;
};
