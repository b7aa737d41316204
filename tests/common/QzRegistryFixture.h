// A registry store of its own for each test: QZ_REGISTRY_PATH points at a database in a fresh
// temporary directory while the test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/QzTestUtil.h"

class QzRegistryFixture : public ::testing::Test {
protected:
    void SetUp() override { setenv("QZ_REGISTRY_PATH", DbPath().c_str(), 1); }
    void TearDown() override { unsetenv("QZ_REGISTRY_PATH"); }

    std::string DbPath() const { return m_dir.File("registry.db"); }

    QzTempDir m_dir;
};
