// Ranged download from the stand-in server's pre-signed storage.
#include "tests/shared/wire_fixture.h"

namespace {

constexpr int64_t MiB = 1 << 20;
// Waits in seconds after successive attempts that bring nothing: doubling from 2 and capped at 20,
// since 32 would follow 16. Six waits separate seven attempts, after which the last error is
// thrown.
const std::vector<double> fullBackOff = {2, 4, 8, 16, 20, 20};

// The usual test stores a file, fetches it through the link from stored() and then reads the
// server's log to see which ranges and addresses were used. The link and `record` write to members
// of the fixture, so neither may outlive the test.
class FetchTest : public WireTest {
protected:
    // Puts `source` on the server as `key` and gives a `link` that hands out its address,
    // tagged with the number of the call.
    std::function<std::string()> stored(const std::string& key, const fs::path& source) {
        {
            // Released at the end of the block. The link returned below reaches the server by an
            // ordinary HTTP call instead.
            std::lock_guard lock(server->mutex());
            devserver::storage::putObject(*server, key, source);
        }
        return [this, key] {
            // Tags start at 0 and are taken even if the caller later discards the address, so
            // afterwards `linkCalls` is the number of calls made.
            std::string tag = std::to_string(linkCalls++);
            // This request goes to a path under "/api/", so it never counts among the "/storage/"
            // requests that the tests inspect.
            return wire().call("_test/storage/download", json{{"key", key}, {"tag", tag}})["url"].get<std::string>();
        };
    }
    std::vector<std::string> rangesAsked() const {
        std::vector<std::string> ranges;
        // A request without a Range header adds an empty string, which is how the tests recognise
        // a download from the start.
        for (auto& get : requestsTo("/storage/")) ranges.push_back(get.header("Range"));
        return ranges;
    }
    std::vector<std::string> tagsUsed() const {
        std::vector<std::string> tags;
        // Takes everything after the last "tag=", so the tag has to be the final parameter of the
        // address.
        for (auto& get : requestsTo("/storage/")) tags.push_back(get.target.substr(get.target.rfind("tag=") + 4));
        return tags;
    }
    // Leaves `to` with the first `size` bytes of `from`, which is what an interrupted download
    // would have left.
    static void truncateCopy(const fs::path& from, const fs::path& to, int64_t size) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::resize_file(to, static_cast<uintmax_t>(size));
    }

    int linkCalls = 0;
    std::vector<double> progress;
    Wire::Progress record = [this](double fraction) { progress.push_back(fraction); };
};

// The two parent folders don't exist, so fetch has to create them. The client has a token, but the
// storage request must not carry it. The extra byte makes the size uneven, so the end of the file
// is a short piece.
TEST_F(FetchTest, AnEmptyPartialFileIsFetchedWholeWithoutARange) {
    auto source = patternFile("source.bin", 3 * MiB + 1);
    auto link = stored("a.bin", source);
    fs::path target = folder / "down" / "deeper" / ".hlv-a.bin.part";
    wire("tok-never-sent").fetch(target, 3 * MiB + 1, link, record);
    EXPECT_TRUE(sameContent(target, source));
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{""});
    auto gets = requestsTo("/storage/");
    for (const char* header : {"Authorization", "Accept", "Content-Type"})
        EXPECT_FALSE(gets[0].hasHeader(header)) << header;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(linkCalls, 1);
}

TEST_F(FetchTest, APartialFileResumesFromItsSizeWithTheSameBytes) {
    // 200 MiB in all with 150 MiB present, exactly 0.75. The first progress report must already
    // lie above that, so bytes from an earlier run count towards the fraction.
    const int64_t size = 209715200, have = 157286400;
    auto source = patternFile("source.bin", size);
    auto link = stored("big.bin", source);
    fs::path target = folder / ".hlv-big.part";
    truncateCopy(source, target, have);
    wire().fetch(target, size, link, record);
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{"bytes=157286400-"});
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.front(), 0.75);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(sameContent(target, source));
}

// The reply holds all 2 MiB although only the second half was asked for. Appending it to the 1 MiB
// already there would give 3 MiB with misplaced bytes, so the file has to be started over.
TEST_F(FetchTest, AServerThatIgnoresTheRangeRestartsTheFileFromZero) {
    auto source = patternFile("source.bin", 2 * MiB);
    auto link = stored("whole.bin", source);
    fs::path target = folder / ".hlv-whole.part";
    truncateCopy(source, target, MiB);
    fault({{"path", "/storage/"}, {"ignore_range", true}});
    wire().fetch(target, 2 * MiB, link, record);
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{"bytes=1048576-"});
    EXPECT_TRUE(sameContent(target, source));
}

// Two cuts after 2 MiB each leave 2097152 and then 4194304 bytes, and the third request brings the
// last 1 MiB. Both waits are 2 s, not 2 and 4, because an attempt that brought bytes starts the
// back-off afresh.
TEST_F(FetchTest, ADroppedConnectionIsResumedAfterTwoSecondsAsLongAsBytesArrive) {
    auto source = patternFile("source.bin", 5 * MiB);
    auto link = stored("cut.bin", source);
    fs::path target = folder / ".hlv-cut.part";
    fault({{"path", "/storage/"}, {"cut_after", 2 * MiB}, {"times", 2}});
    wire().fetch(target, 5 * MiB, link, record);
    EXPECT_EQ(rangesAsked(), (std::vector<std::string>{"", "bytes=2097152-", "bytes=4194304-"}));
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{2, 2}));
    EXPECT_TRUE(sameContent(target, source));
}

// A 404 ends the download at once, while 500, 403 and an empty connection are retried until the
// back-off runs out. "times" 0 keeps a fault active for every request.
TEST_F(FetchTest, FailuresEndTheDownloadAsTheyShould) {
    struct Case {
        std::string name;
        json fault;
        // 0 marks the row that ends in a TransportError, which has no status of its own.
        int status;
        std::string message;
        std::vector<double> sleeps;
        int requests;
    };
    const std::vector<Case> cases = {
        {"gone", {{"path", "/storage/"}, {"status", 404}}, 404, "O arquivo não existe mais.", {}, 1},
        {"always 500",
         {{"path", "/storage/"}, {"status", 500}, {"times", 0}},
         500,
         "O download falhou (500).",
         fullBackOff,
         7},
        {"always 403",
         {{"path", "/storage/"}, {"status", 403}, {"times", 0}},
         403,
         "O download falhou (403).",
         fullBackOff,
         7},
        {"always nothing",
         {{"path", "/storage/"}, {"cut_after", 0}, {"times", 0}},
         0,
         "A conexão de rede foi perdida.",
         fullBackOff,
         7},
    };
    auto source = patternFile("source.bin", 1000);
    auto link = stored("f.bin", source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearRequests();
        // Faults with "times" 0 never run out, so without this the previous case's fault would
        // still be in force.
        server->clearFaults();
        clock.clearSleeps();
        linkCalls = 0;
        fs::path target = folder / (".hlv-" + c.name + ".part");
        fault(c.fault);
        try {
            wire().fetch(target, 1000, link);
            ADD_FAILURE() << "completed";
        } catch (const APIError& error) {
            EXPECT_EQ(error.status, c.status);
            EXPECT_EQ(error.message, c.message);
        } catch (const platform::TransportError& error) {
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(clock.sleeps(), c.sleeps);
        EXPECT_EQ(requestsTo("/storage/").size(), static_cast<size_t>(c.requests));
        // One call for each attempt: the first address, then a new one before every retry.
        EXPECT_EQ(linkCalls, c.requests);
        EXPECT_TRUE(fs::exists(target));  // the partial stays for the caller
    }
}

TEST_F(FetchTest, AFreshAddressIsAskedBeforeEachRetryAndAFailedAskKeepsTheOldOne) {
    auto source = patternFile("source.bin", 1000);
    auto storedLink = stored("fresh.bin", source);
    // Wraps the stored link so that the third call fails after its tag, "2", has been taken. That
    // address is lost, so the third attempt goes out with tag "1" again, and the fourth uses "3".
    auto link = [&] {
        auto address = storedLink();
        if (linkCalls == 3) throw APIError(0, "Sem conexão com o servidor.");  // the third call fails
        return address;
    };
    fault({{"path", "/storage/"}, {"status", 500}, {"times", 0}});
    EXPECT_API_ERROR(wire().fetch(folder / ".hlv-fresh.part", 1000, link), 500, "O download falhou (500).");
    EXPECT_EQ(tagsUsed(), (std::vector<std::string>{"0", "1", "1", "3", "4", "5", "6"}));
}

// With no earlier address to fall back on, the link's own error ends the download without any
// retry. The partial file exists by then, so it is created before the link is asked.
TEST_F(FetchTest, ALinkThatFailsBeforeTheFirstAttemptEndsTheDownload) {
    auto link = []() -> std::string { throw APIError(404, "Arquivo não encontrado."); };
    EXPECT_API_ERROR(wire().fetch(folder / ".hlv-x.part", 10, link), 404, "Arquivo não encontrado.");
    EXPECT_TRUE(fs::exists(folder / ".hlv-x.part"));
    EXPECT_TRUE(requestsTo("/storage/").empty());
}

// Unlike a link that throws, one that returns a bad address uses up an attempt, so the whole
// back-off passes before the error is reported.
TEST_F(FetchTest, AnUnusableLinkIsAFailedAttempt) {
    struct Case {
        std::string link;
        std::string message;
    };
    for (const Case& c : {Case{"não é um link", "Link inválido."}, Case{"ftp://localhost/x", "Link inválido."},
                          Case{"http://example.com/x", platform::insecureAddressText}}) {
        SCOPED_TRACE(c.link);
        clock.clearSleeps();
        EXPECT_API_ERROR(wire().fetch(folder / ".hlv-bad.part", 10, [&] { return c.link; }), 0, c.message);
        EXPECT_EQ(clock.sleeps(), fullBackOff);
    }
}

TEST_F(FetchTest, APartialLongerThanTheSizeIsEmptiedFirst) {
    auto source = patternFile("source.bin", 3000);
    auto link = stored("short.bin", source);
    fs::path target = folder / ".hlv-short.part";
    // Its first 3000 bytes equal the source, because the pattern depends only on the offset.
    // Cutting it down would therefore satisfy the content check, and it is the empty range above
    // that shows a fetch from zero.
    patternFile(".hlv-short.part", 5000);
    wire().fetch(target, 3000, link);
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{""});
    EXPECT_TRUE(sameContent(target, source));
}

// The link is still asked once, but its address isn't used, and the only progress report is the
// final 1.
TEST_F(FetchTest, AFileAlreadyCompleteSendsNoRequest) {
    auto source = patternFile("source.bin", 3000);
    auto link = stored("done.bin", source);
    fs::path target = folder / ".hlv-done.part";
    fs::copy_file(source, target);
    wire().fetch(target, 3000, link, record);
    EXPECT_EQ(progress, std::vector<double>{1});
    EXPECT_EQ(linkCalls, 1);
    EXPECT_TRUE(requestsTo("/storage/").empty());
}

TEST_F(FetchTest, WithoutASizeOneAttemptEndsTheDownload) {
    auto source = patternFile("source.bin", 2 * MiB);
    auto link = stored("any.bin", source);
    fs::path target = folder / ".hlv-any.part";
    fault({{"path", "/storage/"}, {"cut_after", MiB}});
    // A cut body is a failed attempt even without a size; the next one brings the rest.
    wire().fetch(target, std::nullopt, link, record);
    EXPECT_TRUE(sameContent(target, source));
    // Without a size no fraction can be worked out, so nothing is reported until the end.
    EXPECT_EQ(progress, std::vector<double>{1});
}

TEST_F(FetchTest, AFolderThatCannotHoldTheFileFailsBeforeAnyRequest) {
    // The folder exists, but nobody, not even root, can create a file in it.
    fs::path target = "/proc/self/.hlv-x.part";
    // The message names the parent folder, "self", not the file. The link counts its calls to show
    // that the file is opened before any address is asked for.
    EXPECT_API_ERROR(wire().fetch(target, 10,
                                  [&] {
                                      ++linkCalls;
                                      return std::string("https://localhost/x");
                                  }),
                     0, "Não consegui gravar em “self”.");
    EXPECT_EQ(linkCalls, 0);
}

TEST_F(FetchTest, CancellingKeepsTheBytesReceived) {
    auto source = patternFile("source.bin", 4 * MiB);
    auto link = stored("slow.bin", source);
    fs::path target = folder / ".hlv-slow.part";
    // With the server's 64 KiB steps, 4 MiB would take about 64 pauses of 100 ms, over 6 s, so the
    // cancel after 0.5 s lands well inside the transfer.
    fault({{"path", "/storage/"}, {"slow_ms", 100}});
    auto [error, latency] = cancelAfter(0.5, [&] { wire().fetch(target, 4 * MiB, link); });
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), platform::Cancelled);
    EXPECT_LT(latency, 1.0);
    auto kept = static_cast<int64_t>(fs::file_size(target));
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 4 * MiB);
    // The number of bytes kept varies from run to run, so they are compared with a prefix of the
    // source cut to the same length.
    fs::path prefix = folder / "prefix.bin";
    truncateCopy(source, prefix, kept);
    EXPECT_TRUE(sameContent(target, prefix));
}

}  // namespace
