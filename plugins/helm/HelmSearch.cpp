// The quick search: values committed in the search box, the drop-down that offers the
// fields to search, and the search handed to the current mail list.
#include "plugins/helm/TFHelm.h"
#include "plugins/helm/HelmText.h"

#include "Public/core/Globals.h"
#include "Public/frame/uIntFunct.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

using helm::AsciiJson;

void TFHelm::QueryEnter()
{
    // Enter commits the typed text as a value; the search runs when the key goes up.
    if (!iskey13list && QueryEdtList->CommitTyped([this](int t) { return TagCaption(t); }))
        currlv = QueryEdtList->Values().last();
}

void TFHelm::QueryKeyUp(int key)
{
    Guarded("QueryMail1", [this, key] {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (!iskey13list)
                RunQuery();
            QueryLists->hide();
            QueryLists->clear();
            iskey13list = false;
        }
        if (QueryEdtList->TypedText().isEmpty())
            return;
        if (key == Qt::Key_Down && QueryLists->isVisible()) {
            QueryLists->setFocus();
            QueryLists->setCurrentItem(QueryLists->topLevelItem(0));
            return;
        }
        const QPoint at = PanelQueryTools->mapTo(this, QPoint(0, 0));
        QueryLists->setGeometry(at.x() + QueryEdtList->x(), at.y() + PanelQueryTools->height() + 5,
                                QueryEdtList->width(), 6 * 22 + 4);
        QueryLists->raise();
        QueryLists->show();
    });
}

void TFHelm::QueryDown()
{
    if (QueryLists->isVisible() && QueryLists->topLevelItemCount() > 0) {
        QueryLists->setFocus();
        QueryLists->setCurrentItem(QueryLists->topLevelItem(0));
    }
}

void TFHelm::QueryTextChanged(const QString &text)
{
    QueryLists->clear();
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return;
    for (int itag = 1; itag <= 6; ++itag) {
        auto *item = new QTreeWidgetItem(QueryLists, {TagCaption(itag), typed});
        item->setData(0, Qt::UserRole, itag);
    }
}

void TFHelm::QueryChoose(QTreeWidgetItem *item, bool byEnter)
{
    Guarded("QueryMail2", [this, item, byEnter] {
        if (!item)
            return;
        // Enter in the list goes up in the editor: that key-up must not search again. A
        // click has no key-up to come, so it leaves the flag alone.
        iskey13list = byEnter;
        QueryValue v;
        v.ITAG = item->data(0, Qt::UserRole).toInt();
        v.Text = item->text(1);
        v.Display = item->text(0) + QLatin1Char(':') + v.Text;
        QueryEdtList->SetCurrentValue(v);
        currlv = v;
        QueryLists->hide();
        QueryLists->clear();
        QueryEdtList->Input()->setFocus();
        RunQuery();
    });
}

void TFHelm::QueryClear()
{
    Guarded("QueryMail1", [this] {
        QueryEdtList->ClearValues();
        QueryEdtList->Input()->clear();
        RunQuery();
    });
}

void TFHelm::TimerQueryTimer()
{
    if (QueryLists->hasFocus())
        return;
    const bool typed = !QueryEdtList->TypedText().isEmpty();
    if (!QueryEdtList->Input()->hasFocus() || !typed)
        QueryLists->hide();
    m_btnClear->setVisible(typed || !QueryEdtList->Values().isEmpty());
}

void TFHelm::RunQuery()
{
    Guarded("QueryMail1", [this] {
        ClearDisplay();
        QJsonArray list;
        for (const QueryValue &v : QueryEdtList->Values())
            list.append(QJsonObject{{QStringLiteral("ITAG"), v.ITAG}, {QStringLiteral("QueryStr"), v.Text.toLower()}});
        const QString json = AsciiJson(QJsonObject{{QStringLiteral("QueryList"), list}}, QJsonDocument::Indented);
        CallFormDropped<IGetLetterRoll>(CurrentListName(), [&json](IGetLetterRoll *l) { l->HelmQuery(json); });
        // A cleared search shows the box again: that is no search result.
        ListIsQuery = !list.isEmpty();
        QueryEdtList->Input()->setFocus();
    });
}

void TFHelm::KillQueryText()
{
    Guarded("KillQueryText", [this] { QueryEdtList->ClearValues(); });
}
