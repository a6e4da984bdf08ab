#pragma once
// A stand-in server on a free port for each test suite that derives from ServerTest.

#include <gtest/gtest.h>

#include <memory>

#include "tests/server/devserver.h"

namespace devserver {

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<DevServer>();
        ASSERT_GT(server->start(0), 0);
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override { server->reset(); }

    static inline std::unique_ptr<DevServer> server;
};

}  // namespace devserver
