#pragma once
// The contact import dialog: a spreadsheet or CSV file in a preview grid (columns A, B,
// ..., merged ranges spanned), one row of column fields per use, and the import itself.
// Tag 0: rows for the group window's grid; 100: a Foxmail address-book export; 200: an
// Outlook one (both into the personal contacts).
#include "plugins/letterpad/ContactImport.h"
#include "plugins/letterpad/SheetReader.h"

#include <QDialog>
#include <QMap>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QTableView;
class QWidget;

class SheetModel;

class TFGroupLinkerImpExcel : public QDialog
{
    Q_OBJECT
public:
    enum Use { GroupUse = 0, FoxmailUse = 100, OutlookUse = 200 };

    explicit TFGroupLinkerImpExcel(int tag = GroupUse, QWidget *parent = nullptr);
    ~TFGroupLinkerImpExcel() override;

    int use() const { return m_tag; }
    // "打开文件": asks for a file, then openFile.
    void BtnOpenClick();
    // Loads the file off the main thread (the dialog shows it is busy); header detection
    // for the two exports. False after a message box when it could not be read.
    Q_INVOKABLE bool openFile(const QString &path);
    const mt::compose::Sheet &sheet() const { return m_sheet; }

    // The imports, after OK. The contact imports run on a worker thread with a progress
    // dialog and report what they did in a message box.
    QList<mt::compose::MailGroupAdds> getExcelToList() const;
    mt::compose::ContactImportResult FoxLinkToDB();
    mt::compose::ContactImportResult OutlookLinkToDB();
    // The message the contact imports end with.
    static QString ReportText(const mt::compose::ContactImportResult &r);

    // A field by its objectName (tests and the header detection).
    QLineEdit *field(const QString &name) const;
    QTableView *grid() const { return m_grid; }
    // Whether the preview marks the row (from 1) for an address that is not one.
    bool isMarked(int row) const;
    int markedCount() const { return m_badCount; }
    QString infoText() const;

private:
    void buildUi();
    QWidget *fieldRow(const QString &name, const QList<std::pair<QString, QString>> &fields, const QList<int> &tags);
    void detectHeader();
    void showSheet();
    void markAddresses();
    mt::compose::ContactImportResult runContactImport(const std::function<mt::compose::ContactImportResult(
                                                          const std::function<void(int, int)> &, const std::function<bool()> &)> &job);

    int m_tag;
    mt::compose::Sheet m_sheet;
    QString m_file;
    QMap<QString, QLineEdit *> m_fields;
    QTableView *m_grid = nullptr;
    std::unique_ptr<SheetModel> m_model;
    QLabel *m_info = nullptr;
    QProgressBar *m_busy = nullptr;
    QAction *m_import = nullptr;
    int m_badCount = 0;
};
