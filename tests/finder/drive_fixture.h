#pragma once
// What the online drive's tests against the stand-in server share: an account of each test's
// own on the server, handed over through the real keyring (one entry for the whole keyring:
// suites that use it end in "OnBus"), its files, and the bytes the server generates for them
// with a check that says where a file differs instead of printing binary contents.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "tests/server/files.h"
#include "tests/server/fixture.h"
#include "tests/support/desktop_bus.h"

namespace finderhost {

inline std::string generated(const std::string& path, int64_t size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    devserver::files::generatedBytes(path, 0, bytes.data(), bytes.size());
    return bytes;
}

inline ::testing::AssertionResult holds(const std::filesystem::path& file, const std::string& expected) {
    auto got = platform::readFile(file);
    if (!got) return ::testing::AssertionFailure() << file << " cannot be read: " << platform::errnoText(errno);
    if (*got == expected) return ::testing::AssertionSuccess();
    auto [mine, theirs] = std::mismatch(got->begin(), got->end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << file << " holds " << got->size() << " bytes, " << expected.size()
                                         << " expected; the first difference at byte " << (mine - got->begin());
}

class DriveServerTest : public devserver::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        email = "drive." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        {
            std::lock_guard lock(server->mutex());
            token = server->issueToken(server->addAccount(email, "senha", "Ana"));
        }
        try {
            platform::writeHandOver(token);
        } catch (const platform::SecretError& error) {
            GTEST_SKIP() << "no keyring to hand the account over: " << error.what();
        }
    }
    void TearDown() override {
        try {
            platform::deleteHandOver();
        } catch (const platform::SecretError&) {
        }
    }

    void seed(const std::string& path, int64_t size) {
        std::lock_guard lock(server->mutex());
        devserver::files::seedGenerated(*server, email, path, size);
    }
    void folderOnServer(const std::string& path) {
        std::lock_guard lock(server->mutex());
        devserver::files::addFolder(*server, email, path);
    }
    void removeOnServer(const std::string& path) {
        std::lock_guard lock(server->mutex());
        devserver::files::removeFile(*server, email, path);
    }
    void switches(const devserver::files::Switches& chosen) {
        std::lock_guard lock(server->mutex());
        devserver::files::setSwitches(*server, email, chosen);
    }
    void fault(const devserver::json& settings) { server->addFault(devserver::Fault::fromJson(settings)); }
    // The GETs of download addresses, in arrival order.
    std::vector<devserver::Recorded> downloads() const {
        std::vector<devserver::Recorded> found;
        for (auto& request : server->requests())
            if (request.method == "GET" && request.path.rfind("/storage/", 0) == 0) found.push_back(request);
        return found;
    }
    // The hand-over entry as the drive would read it now, then every request the server has had,
    // one "METHOD target" a line: what a failed wait prints so that it says how far the drive got.
    std::string requestLog() const {
        std::string log = "the keyring's hand-over entry: ";
        try {
            auto handed = platform::readHandOver();
            log += !handed ? "absent" : *handed == token ? "this test's token" : "another token";
        } catch (const platform::SecretError& error) {
            log += error.what();
        }
        log += "\nthe server's requests:\n";
        for (const auto& request : server->requests()) log += request.method + " " + request.target + "\n";
        return log;
    }

    std::string email, token;
};

}  // namespace finderhost
