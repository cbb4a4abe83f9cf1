#pragma once
// Stand-in forms of the LetterPad module (address chooser): they implement
// the module interfaces and record every call they get, until the real ones replace them.
#include "Public/gui/TPlaceholderForm.h"
#include "Public/uHotIntf.h"

class TFMailAddsTow : public TPlaceholderForm
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFMailAddsTow(QWidget *parent = nullptr);
};

