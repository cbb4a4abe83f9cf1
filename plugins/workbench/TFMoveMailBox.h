#pragma once
// The move dialog: the customer tree and the mail folder tree side by side; OK files the
// list's selected mails into the folder focused on the right (the tree module moves them).
#include "Public/gui/TFBasefrom.h"

class QSplitter;

class TFMoveMailBox : public TFBasefrom
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFMoveMailBox(QWidget *parent = nullptr);
    QWidget *LeftPanel() const { return m_left; }
    QWidget *RightPanel() const { return m_right; }
    // True when the mails were moved and the dialog closed.
    bool BtnOkClick();

protected:
    void FormShow() override;

private:
    QWidget *m_left = nullptr;
    QWidget *m_right = nullptr;
};
