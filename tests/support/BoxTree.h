#pragma once
// The folder-tree forms as the tests read them: the form's text dump, its view, a node
// reached by captions, and whether it has loaded.
#include <QAbstractItemModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTreeView>

namespace mt::test {

inline QString DumpTree(QObject *form)
{
    QString out;
    QMetaObject::invokeMethod(form, "DumpTree", Q_RETURN_ARG(QString, out));
    return out;
}

inline QTreeView *BoxTreeOf(QObject *form)
{
    return form->findChild<QTreeView *>(QStringLiteral("BoxTree"));
}

// The node reached by captions from the top level (of equal captions the last); invalid
// when a caption is not there.
inline QModelIndex FindNode(QObject *form, const QStringList &path)
{
    QAbstractItemModel *m = BoxTreeOf(form)->model();
    QModelIndex at;
    for (const QString &caption : path) {
        QModelIndex next;
        for (int r = 0; r < m->rowCount(at); ++r)
            if (m->index(r, 0, at).data().toString() == caption)
                next = m->index(r, 0, at);
        if (!next.isValid())
            return {};
        at = next;
    }
    return at;
}

// No load under way and something to show.
inline bool TreeLoaded(QObject *form)
{
    return !form->property("LoadTreeOK").toBool() && !DumpTree(form).isEmpty();
}

} // namespace mt::test
