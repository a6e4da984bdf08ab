#pragma once
// A stand-in server on a free port for each test suite that derives from ServerTest.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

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

    // The bodies of the share-link requests received since the last forgetShares(), oldest first.
    static std::vector<json> shareBodies() {
        std::lock_guard lock(server->mutex());
        const json& bodies = server->groupState("share")["bodies"];
        return bodies.is_array() ? bodies.get<std::vector<json>>() : std::vector<json>{};
    }
    // Forgets the share-link requests and their numbering: the next link is "/s/1" again.
    static void forgetShares() {
        std::lock_guard lock(server->mutex());
        server->groupState("share") = json::object();
    }

    static inline std::unique_ptr<DevServer> server;
};

}  // namespace devserver
