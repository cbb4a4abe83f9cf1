#pragma once
// An offscreen picture of a window for a person to look at, when MT_SHOT_DIR names a
// folder for it: <MT_SHOT_DIR>/<name>.png. Does nothing otherwise.
#include "tests/support/Shots.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace mt::test {

inline void shoot(QWidget *w, const char *name, int settleMs = 50)
{
    const QString file = shotFile(QLatin1String(name));
    if (file.isEmpty())
        return;
    QTest::qWait(settleMs);   // let the page or the layout settle
    EXPECT_TRUE(w->grab().save(file));
}

} // namespace mt::test
