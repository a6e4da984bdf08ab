/*
 * Gives each client test a running server with no leftover storage activity, a clock that makes
 * back-off waits instant, and an empty folder of its own. Tests queue faults on the server, run a
 * client against it, then check the server's request log, the recorded sleeps and the files in the
 * folder. The clock and the network probe are set for the whole process, so they are installed per
 * test and removed again in teardown. File contents are generated from offsets, which lets two
 * files be compared without stored samples.
 */
#pragma once
// A stand-in server, a fake clock that records every back-off sleep, and a scratch folder, for
// the server client's tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/network/network.h"
#include "platform/task/task.h"
#include "shared/wire.h"
#include "tests/server/fixture.h"
#include "tests/server/storage.h"

namespace fs = std::filesystem;
using devserver::json;

class WireTest : public devserver::ServerTest {
protected:
    void SetUp() override {
        // Comes first because the lines after it use the server.
        ServerTest::SetUp();
        {
            std::lock_guard lock(server->mutex());
            devserver::storage::resetActivity(*server);
        }
        // Hands out a pointer to a member, so TearDown has to withdraw it before this object is
        // destroyed.
        platform::setClock(&clock);
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for tests within one process. A reused id could meet an old folder, hence the
        // removal before creating it.
        folder =
            fs::temp_directory_path() / ("hlv-wire-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        platform::setClock(nullptr);
        platform::setNetworkPathProbe(nullptr);
        std::error_code ignored;
        // The overload with an error code doesn't throw, so a file that can't be deleted doesn't
        // fail the test.
        fs::remove_all(folder, ignored);
    }

    Wire wire(std::optional<std::string> token = std::nullopt) const {
        return Wire{server->base(), std::move(token), platform::Session{}};
    }
    void fault(const json& settings) { server->addFault(devserver::Fault::fromJson(settings)); }

    // The requests whose path starts with `prefix`, in arrival order.
    std::vector<devserver::Recorded> requestsTo(const std::string& prefix) const {
        std::vector<devserver::Recorded> found;
        for (auto& record : server->requests()) {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // starts-with test that doesn't scan the rest.
            if (record.path.rfind(prefix, 0) == 0) found.push_back(record);
        }
        return found;
    }

    // A file whose every 8-byte word holds its own offset, so misplaced bytes show.
    fs::path patternFile(const std::string& name, int64_t size) const {
        fs::path path = folder / name;
        std::ofstream out(path, std::ios::binary);
        // 131072 words of 8 bytes, so the file is written in blocks of 1 MiB and the last one is
        // cut to what is left.
        std::vector<uint64_t> words(1 << 17);
        for (int64_t offset = 0; offset < size;) {
            // The second word of the second block holds 1048576 + 8 = 1048584, its own position.
            // As nothing else goes in, a shorter file is always a prefix of a longer one.
            for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint64_t>(offset) + i * 8;
            int64_t length = std::min<int64_t>(size - offset, static_cast<int64_t>(words.size() * 8));
            out.write(reinterpret_cast<const char*>(words.data()), length);
            offset += length;
        }
        return path;
    }

    // A sparse file of `size` bytes with a few bytes naming each `step`-sized block at its start.
    fs::path sparseFile(const std::string& name, int64_t size, int64_t step) const {
        fs::path path = folder / name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        // Sets the length without writing any data, so even a very large file takes little space
        // where the file system supports holes.
        EXPECT_EQ(::ftruncate(fd, size), 0);
        // `step` must be above 0 or the loop never ends. The last block needs room for its mark,
        // since writing past the end would lengthen the file.
        for (int64_t offset = 0; offset < size; offset += step) {
            std::string mark = "block " + std::to_string(offset / step);
            EXPECT_GT(::pwrite(fd, mark.data(), mark.size(), offset), 0);
        }
        ::close(fd);
        return path;
    }

    // Whether two files hold the same bytes.
    static bool sameContent(const fs::path& a, const fs::path& b) {
        std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
        // A file that can't be opened counts as different, so a download that left nothing can't
        // pass as equal.
        if (!first || !second) return false;
        std::vector<char> one(1 << 20), two(1 << 20);
        for (;;) {
            first.read(one.data(), static_cast<std::streamsize>(one.size()));
            second.read(two.data(), static_cast<std::streamsize>(two.size()));
            // Unequal counts mean one file ended sooner. Two counts of zero mean both ended
            // together with no difference found.
            if (first.gcount() != second.gcount()) return false;
            if (first.gcount() == 0) return true;
            if (std::memcmp(one.data(), two.data(), static_cast<size_t>(first.gcount())) != 0) return false;
        }
    }

    // Reads in 1 MiB pieces, so large files needn't fit in memory. A path that can't be opened
    // gives the digest of empty input, not an error.
    static std::string md5(const fs::path& path) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        std::vector<char> buffer(1 << 20);
        int fd = ::open(path.c_str(), O_RDONLY);
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(got));
        }
        if (fd >= 0) ::close(fd);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        EVP_MD_CTX_free(context);
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            // High half first, so the byte A7 becomes "a7".
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 0xF];
        }
        return text;
    }

    // Runs `body` as a task, cancels it after `delay` and gives what it threw (nullptr when it
    // returned) and how long the cancel took to land.
    template <class Body>
    std::pair<std::exception_ptr, double> cancelAfter(double delay, Body body) {
        std::exception_ptr error;
        platform::Task task([&] {
            try {
                body();
            } catch (...) {
                // Kept inside the task so that the exception can be handed to the test's thread.
                // `error` may be read only after join().
                error = std::current_exception();
            }
        });
        // Real time, not the fake clock, since the body is really running meanwhile.
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        auto cancelled = std::chrono::steady_clock::now();
        task.cancel();
        task.join();
        return {error, std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count()};
    }

    platform::FakeClock clock;
    fs::path folder;
    // Shared by all tests in the process, as each test gets a new fixture object.
    static inline int counter = 0;
};

// Asserts that `statement` throws APIError(status, message).
#define EXPECT_API_ERROR(statement, expectedStatus, expectedMessage) \
    do {                                                             \
        try {                                                        \
            statement;                                               \
            ADD_FAILURE() << "no APIError thrown";                   \
        } catch (const APIError& error) {                            \
            EXPECT_EQ(error.status, (expectedStatus));               \
            EXPECT_EQ(error.message, (expectedMessage));             \
        }                                                            \
    } while (false)
