#pragma once
// The reading pane under test: the real Glance, Workbench and LetterPad modules in a
// host-services stand-in, a mail list stand-in whose rows answer the list roles, and
// recorders for the desktop opener and for the compose windows.
#include "Public/core/Globals.h"
#include "Public/gui/HostServices.h"
#include "Public/reading/ListRows.h"
#include "tests/reading/ReadingFixture.h"
#include "tests/support/ComposeRecorder.h"
#include "tests/support/DesktopRecorder.h"
#include "tests/support/ModuleHost.h"
#include "tests/support/TimeScale.h"

#include <QApplication>
#include <QDesktopServices>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <memory>

namespace mt::test::reading {

using mt::test::DesktopRecorder;

inline THostServices *GuiHost()
{
    THostServices *host = mt::test::ModuleHost({QStringLiteral("Glance"), QStringLiteral("Workbench"), QStringLiteral("LetterPad"),
                                                QStringLiteral("FolderGrove"), QStringLiteral("Helm"), QStringLiteral("LetterRoll")});
    mt::test::RecordComposeWindows();
    return host;
}

// A live form under name, made by the host as the workspace does.
inline QWidget *OpenForm(const QString &name)
{
    const int i = GuiHost()->GetFormIndex(name);
    EXPECT_GE(i, 0) << name.toStdString();
    if (i < 0)
        return nullptr;
    delete FCurrFrom[size_t(i)].data();
    QWidget *form = GuiHost()->CreateForm(i, nullptr);
    FCurrFrom[size_t(i)] = form;
    return form;
}

// The compose windows opened so far (recording stand-ins of the LetterPad module).
inline QList<QWidget *> ComposeWindows()
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TFLetterPad"))
            out << w;
    return out;
}

inline QStringList ComposeCalls()
{
    QStringList calls;
    for (QWidget *w : ComposeWindows())
        calls << w->property("Calls").toStringList();
    return calls;
}

inline void CloseComposeWindows()
{
    for (QWidget *w : ComposeWindows())
        delete w;
}

// The list stand-in's model; it keeps the most persistent indexes it held while a row's
// data was read, which shows whether a reader indexed the whole list to walk it.
class StandInModel : public QStandardItemModel
{
public:
    QVariant data(const QModelIndex &index, int role) const override
    {
        m_most = std::max(m_most, int(persistentIndexList().size()));
        return QStandardItemModel::data(index, role);
    }
    int mostPersistent() const { return m_most; }
    void resetMostPersistent() { m_most = 0; }

private:
    mutable int m_most = 0;
};

// The mail list stand-in: one date group holding the given mails, in this order.
class ListStandIn
{
public:
    explicit ListStandIn(const QList<qint64> &ids, const QList<int> &read = {})
    {
        m_form.setObjectName(QStringLiteral("ListStandIn"));
        m_view = new QTreeView(&m_form);
        m_view->setModel(&m_model);
        auto *group = new QStandardItem(QStringLiteral("今天(%1 封)").arg(ids.size()));
        group->setData(0, mt::reading::MailIdRole);
        for (int i = 0; i < ids.size(); ++i) {
            auto *row = new QStandardItem(QString::number(ids[i]));
            row->setData(ids[i], mt::reading::MailIdRole);
            row->setData(i < read.size() ? read[i] : 1, mt::reading::HasReadRole);
            group->appendRow(row);
        }
        m_model.appendRow(group);
        vCurrList = &m_form;
    }
    ~ListStandIn() { vCurrList = nullptr; }
    QModelIndex row(int i) const { return m_model.index(i, 0, m_model.index(0, 0)); }
    QModelIndex group() const { return m_model.index(0, 0); }
    QTreeView *view() const { return m_view; }
    StandInModel &model() { return m_model; }

private:
    QWidget m_form;
    QTreeView *m_view;
    StandInModel m_model;
};

inline QWebEngineView *BrowserOf(QWidget *pane) { return pane->findChild<QWebEngineView *>(QStringLiteral("Browser")); }

inline QString PageHtml(QWidget *pane)
{
    // Shared with the callback: an answer that comes after the wait gave up (or when the page
    // goes, which answers every open request) must not write into this call's finished frame.
    struct Answer
    {
        QString html;
        bool done = false;
    };
    const auto answer = std::make_shared<Answer>();
    BrowserOf(pane)->page()->toHtml([answer](const QString &h) {
        answer->html = h;
        answer->done = true;
    });
    (void)mt::test::qWaitFor([&] { return answer->done; }, 10000);
    return answer->html;
}

// Waits until the browser shows url, loaded, with marker in its DOM.
inline bool WaitForPage(QWidget *pane, const QUrl &url, const QString &marker = QStringLiteral("<h1"), int ms = 20000)
{
    QWebEngineView *v = BrowserOf(pane);
    return mt::test::qWaitFor([&] { return v->url() == url && !v->page()->isLoading() && PageHtml(pane).contains(marker); }, ms);
}

} // namespace mt::test::reading
