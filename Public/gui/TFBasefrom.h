#pragma once
// The base of every form: caption "FBasefrom", client size 738 x 447, background
// RGB 227/232/237, font from Option/Listlayout.ini [OthSet] FormFontName/FormFontSizes.
//
// The base constructor runs the base FormCreate only (a constructor never reaches an
// override). A derived form calls its own FormCreate at the end of its constructor; that
// override calls TFBasefrom::FormCreate() first, which is safe to run again. FormShow runs
// once, on the first show, virtually (overrides call TFBasefrom::FormShow() first).
#include <QFont>
#include <QWidget>

class TFBasefrom : public QWidget
{
    Q_OBJECT
public:
    explicit TFBasefrom(QWidget *parent = nullptr);
    ~TFBasefrom() override;

    // The form font that Option/Listlayout.ini asks for, mapped to an installed family.
    static QFont FormFont();

protected:
    virtual void FormCreate();
    virtual void FormShow();
    void showEvent(QShowEvent *event) override;

private:
    bool m_shownOnce = false;
};
