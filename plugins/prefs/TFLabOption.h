#pragma once
// The label manager: names, order and colours of the labels, edited in memory and written
// in one transaction when the dialog closes; the folder tree then reloads its label nodes.
#include <QDialog>
#include <QList>
#include <QMap>

class QStandardItemModel;
class QTableView;

class TFLabOption : public QDialog
{
    Q_OBJECT
public:
    explicit TFLabOption(QWidget *parent = nullptr);

    enum Column { ColName = 0, ColSort = 1, ColColor = 2 };

    // The toolbar handlers, also driven by tests.
    void NewClick();
    void DeleteClick();
    void CancelClick();
    // The colour of a row (the chooser's result).
    void SetColor(int row, const QColor &color);
    // Writes every change in one transaction; false (with the error) when nothing was
    // written. Clears the changes on success.
    bool Apply(QString *error = nullptr);
    bool Changed() const { return m_changed; }

    QStandardItemModel *Labels() const { return m_model; }
    QTableView *Grid() const { return m_grid; }

protected:
    void done(int r) override;

private:
    void Load();
    void EndEdit();
    void ChooseColor(int row);
    bool HasChanges() const;

    struct Stored
    {
        QString name;
        qint64 sort = 0;
        qint64 color = 0;
    };
    QStandardItemModel *m_model = nullptr;
    QTableView *m_grid = nullptr;
    QMap<qint64, Stored> m_stored;   // by LID, as loaded
    QList<qint64> m_deleted;
    bool m_changed = false;
    bool m_loading = false;
};
