// One main for every test program: a Qt application object exists before any test
// runs (widgets need QApplication; everything else a core application).
#include <gtest/gtest.h>
#ifdef MT_TEST_GUI
#include "Public/gui/QtTranslations.h"
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef MT_TEST_GUI
    // As the host does: the reading pane's browser comes in with a plug-in, later.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    App app(argc, argv);
#ifdef MT_TEST_GUI
    // Dialogs speak the program's language in the tests as in the programs.
    mt::gui::LoadQtTranslations(&app);
#endif
    return RUN_ALL_TESTS();
}
