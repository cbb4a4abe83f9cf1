#pragma once
// The start of most form tests: a fresh test database and a program folder of the test's
// own that the code under test takes for its own. A fixture derives from it and seeds and
// opens what it needs after ProgramDbTest::SetUp(), and frees its forms before
// ProgramDbTest::TearDown().
#include "Public/core/uQvunit.h"
#include "platform/db/Db.h"
#include "tests/support/TestDb.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace mt::test {

struct ProgramDbTest : ::testing::Test
{
    std::unique_ptr<TestDb> db;
    QTemporaryDir programDir;

    void SetUp() override
    {
        ASSERT_TRUE(serverAvailable());
        db = std::make_unique<TestDb>();
        SetExePathForTesting(programDir.path() + "/");
    }
    void TearDown() override
    {
        SetExePathForTesting(QString());
        db.reset();
    }
};

// The same for code that keeps pooled connections: none outlives the test's database.
struct PooledProgramDbTest : ProgramDbTest
{
    void SetUp() override
    {
        mt::db::closeAllPooled();
        ProgramDbTest::SetUp();
    }
    void TearDown() override
    {
        mt::db::closeAllPooled();
        ProgramDbTest::TearDown();
    }
};

} // namespace mt::test
