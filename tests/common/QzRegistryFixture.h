// A registry of its own for each test: on POSIX, QZ_REGISTRY_PATH points at a database in a
// fresh temporary directory; on Windows, the predefined roots are redirected to fresh scratch
// keys of the real registry. Either way every test starts from empty trees.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/QzTestUtil.h"
#include "common/platform/QzTestPlatform.h"

class QzRegistryFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QzTestBeginScratchRegistry(DbPath())); }
    void TearDown() override { QzTestEndScratchRegistry(); }

    std::string DbPath() const { return m_dir.File("registry.db"); }

    QzTempDir m_dir;
};
