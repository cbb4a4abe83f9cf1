#pragma once
// Answers every modal message box that shows while it lives, and keeps what each said as
// "caption|text". Bounded: it only polls while the test runs the event loop.
#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>
#include <QList>
#include <QStringList>
#include <QWidget>
#include <QTimer>

namespace mt::test {

class ModalBoxes
{
public:
    explicit ModalBoxes(QMessageBox::StandardButton answer = QMessageBox::Ok) : m_answer(answer)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->property("mtAnswered").toBool())
                return;
            box->setProperty("mtAnswered", true);
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            owners << (box->parentWidget() ? box->parentWidget()->window() : nullptr);
            QAbstractButton *b = box->button(m_answer);
            if (!b)
                b = box->defaultButton() ? static_cast<QAbstractButton *>(box->defaultButton()) : box->buttons().value(0);
            if (b)
                b->click();
            else
                box->close();
        });
        m_timer.start(20);
    }
    void answerWith(QMessageBox::StandardButton answer) { m_answer = answer; }

    QStringList seen;
    QList<QWidget *> owners;   // the window each box stood on, nullptr for none

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};

} // namespace mt::test
