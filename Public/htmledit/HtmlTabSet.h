#pragma once
// The editor's table dialog "表格属性": caption, rows, columns, width in percent, border
// width (kept for the look; tables are inserted with border 1), background and border colour.
#include <QDialog>

class QComboBox;
class QLineEdit;

class TFHtmlTabSet : public QDialog
{
    Q_OBJECT
public:
    explicit TFHtmlTabSet(QWidget *owner = nullptr);

    QString caption() const;
    int rows() const;
    int columns() const;
    int widthPercent() const;          // 0 when the field holds no number
    QString backgroundColour() const;  // "#rrggbb", "" for none
    QString borderColour() const;      // "#rrggbb", black unless chosen

    QLineEdit *captionEdit() const { return m_caption; }
    QLineEdit *rowsEdit() const { return m_rows; }
    QLineEdit *columnsEdit() const { return m_columns; }
    QLineEdit *widthEdit() const { return m_width; }
    QLineEdit *borderWidthEdit() const { return m_borderWidth; }
    QComboBox *backgroundBox() const { return m_background; }
    QComboBox *borderBox() const { return m_border; }

private:
    QLineEdit *m_caption;
    QLineEdit *m_rows;
    QLineEdit *m_columns;
    QLineEdit *m_width;
    QLineEdit *m_borderWidth;
    QComboBox *m_background;
    QComboBox *m_border;
};
