#pragma once
// The base of every form: caption "FBasefrom", client size 738 x 447, background
// RGB 227/232/237, font from Option/Listlayout.ini [OthSet] FormFontName/FormFontSizes.
// Derived forms call FormCreate from their constructor and get FormShow on first show.
#include <QWidget>

class TFBasefrom : public QWidget
{
    Q_OBJECT
public:
    explicit TFBasefrom(QWidget *parent = nullptr);
    ~TFBasefrom() override;

protected:
    virtual void FormCreate();
    virtual void FormShow();
    void showEvent(QShowEvent *event) override;

private:
    bool m_shownOnce = false;
};
