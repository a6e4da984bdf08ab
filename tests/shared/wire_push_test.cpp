// Resumable upload against the stand-in server's pre-signed storage.
#include "tests/shared/wire_fixture.h"

namespace {

// Drives `push` against an in-process storage server and checks what reaches it, how failures are
// retried and when an upload counts as over. A test gets a plan from the server or writes one by
// hand, may add faults, and passes `push` the file, the plan, a callback that supplies a newer
// plan and sometimes a progress callback. The evidence is then read from the server's requests,
// activity and stored objects, and from the fixture's clock, which notes the back-off sleeps. A
// multipart upload is stored as one object only after `finish`, so content is compared after that
// call.
constexpr int64_t MiB = 1 << 20;
// Sleeps between seven attempts: the wait doubles from 2 and is capped at 20, so the fifth is 20
// and not 32. There are six entries because nothing is slept after the last failure.
const std::vector<double> fullBackOff = {2, 4, 8, 16, 20, 20};

class PushTest : public WireTest {
protected:
    json start(const std::string& key, int64_t size, int64_t part) {
        return wire().call("_test/storage/start", json{{"key", key}, {"size", size}, {"part", part}});
    }
    // `more` as the files API caller passes it: ask which parts are still missing.
    std::function<json()> partsOf(const json& plan) {
        // Copied out of the plan so the callback holds its own identifier and does not depend on
        // how long `plan` lives.
        std::string upload = plan["upload"];
        return [this, upload] {
            // Counted before the request, so a call that the server fails is counted too.
            ++moreCalls;
            return wire().call("_test/storage/parts", json{{"upload", upload}});
        };
    }
    std::string finish(const json& plan) {
        return wire().call("_test/storage/finish", json{{"upload", plan["upload"]}})["etag"];
    }
    bool storedAs(const std::string& key, const fs::path& source) {
        // The lock is held through the comparison, so the server cannot change the object
        // meanwhile. A key with no object gives false.
        std::lock_guard lock(server->mutex());
        auto file = devserver::storage::objectFile(*server, key);
        return file && sameContent(*file, source);
    }
    json activity() {
        // Takes the server's mutex itself; call it, and `eventIndex` which uses it, without
        // holding that lock.
        std::lock_guard lock(server->mutex());
        return devserver::storage::activity(*server);
    }
    // Position of the first matching event, such as "start 4" or "end 1", or -1 when there is
    // none. Comparing two positions tells which event the server saw first.
    int64_t eventIndex(const std::string& event) {
        auto events = activity()["events"];
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] == event) return static_cast<int64_t>(i);
        }
        return -1;
    }

    int moreCalls = 0;
    std::vector<double> progress;
    Wire::Progress record = [this](double fraction) { progress.push_back(fraction); };
};

TEST_F(PushTest, ASinglePlanIsOnePutOfTheWholeFile) {
    auto file = patternFile("one.bin", 3 * MiB + 5);
    auto plan = wire().call("_test/storage/single", json{{"key", "one.bin"}});
    // The token is given only to show that it stays out of the storage request: the
    // `Authorization` check below would find it.
    wire("tok-never-sent")
        .push(
            file, plan, [&] { return plan; }, record);
    EXPECT_EQ(progress, std::vector<double>{1});
    auto puts = requestsTo("/storage/");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(puts[0].bodySize, static_cast<size_t>(3 * MiB + 5));
    // A pre-signed address carries its own authorization, so the PUT goes out bare. Having no
    // `Transfer-Encoding` also means the body is not sent chunked.
    for (const char* header : {"Authorization", "Content-Type", "Accept", "Expect", "Transfer-Encoding"}) {
        EXPECT_FALSE(puts[0].hasHeader(header)) << header;
    }
    std::lock_guard lock(server->mutex());
    // A single PUT is stored with the plain MD5 of the content as its ETag; a multipart object
    // gets one with a dash instead.
    EXPECT_EQ(devserver::storage::objectETag(*server, "one.bin"), md5(file));
}

TEST_F(PushTest, ASinglePutIsRetriedWithThePlanAskedAgain) {
    auto file = patternFile("retry.bin", 1000);
    auto plan = wire().call("_test/storage/single", json{{"key", "retry.bin"}});
    // Two failures, then the third PUT passes: sleeps of 2 and 4, and the plan asked for once
    // after each failure.
    fault({{"method", "PUT"}, {"path", "/storage/"}, {"status", 500}, {"times", 2}});
    wire().push(
        file, plan,
        [&] {
            ++moreCalls;
            return plan;
        },
        record);
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{2, 4}));
    EXPECT_EQ(moreCalls, 2);
    EXPECT_TRUE(storedAs("retry.bin", file));
}

TEST_F(PushTest, ASinglePutRefusedSevenTimesEndsWithTheRefusal) {
    auto file = patternFile("refused.bin", 1000);
    auto plan = wire().call("_test/storage/single", json{{"key", "refused.bin"}});
    // `times` 0 keeps the fault active for every matching request, so all seven PUTs are refused.
    // A 403 from storage is retried just like a 500.
    fault({{"method", "PUT"}, {"path", "/storage/"}, {"status", 403}, {"times", 0}});
    EXPECT_API_ERROR(wire().push(file, plan,
                                 [&] {
                                     ++moreCalls;
                                     return plan;
                                 }),
                     403, "A nuvem recusou o envio (403).");
    EXPECT_EQ(clock.sleeps(), fullBackOff);
    EXPECT_EQ(requestsTo("/storage/").size(), 7u);
}

TEST_F(PushTest, MalformedPlansFailBeforeAnyPut) {
    auto file = patternFile("bad.bin", 100);
    const std::string url = server->base() + "/storage/00";
    // An empty `urls` normally means a finished upload, so the cases that have one also prove that
    // the other fields are checked before the list is believed. The last case has a usable `url`:
    // the mere presence of `upload`, even null, keeps it from passing as a single plan.
    const std::vector<std::pair<std::string, json>> cases = {
        {"single without url", json{{"name", "x"}}},
        {"single url not text", json{{"url", 5}}},
        {"single url not an address", json{{"url", "não é um endereço"}}},
        {"multipart without part", json{{"upload", "u"}, {"urls", json::array()}, {"size", 100}}},
        {"multipart without size", json{{"upload", "u"}, {"urls", json::array()}, {"part", 50}}},
        {"multipart without urls", json{{"upload", "u"}, {"part", 50}, {"size", 100}}},
        {"part given as text", json{{"upload", "u"}, {"urls", json::array()}, {"part", "50"}, {"size", 100}}},
        {"size given as text", json{{"upload", "u"}, {"urls", json::array()}, {"part", 50}, {"size", "100"}}},
        {"negative part", json{{"upload", "u"}, {"urls", json::array()}, {"part", -1}, {"size", 100}}},
        {"urls not an array", json{{"upload", "u"}, {"urls", json::object()}, {"part", 50}, {"size", 100}}},
        // A caller reads only a text identifier as multipart; anything else would upload again and again.
        {"upload not text", json{{"upload", 17}, {"urls", json::array()}, {"part", 50}, {"size", 100}}},
        {"upload null", json{{"upload", nullptr}, {"url", url}}},
    };
    for (const auto& [name, plan] : cases) {
        SCOPED_TRACE(name);
        EXPECT_API_ERROR(wire().push(file, plan,
                                     [&] {
                                         ++moreCalls;
                                         return plan;
                                     }),
                         0, "Resposta inesperada do servidor.");
    }
    // A malformed plan is final: nothing is sent, no newer plan is requested and no back-off is
    // spent.
    EXPECT_TRUE(requestsTo("/storage/").empty());
    EXPECT_EQ(moreCalls, 0);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(PushTest, AnEmptyPartListIsAFinishedUpload) {
    auto file = patternFile("done.bin", 100);
    json plan = {{"upload", "u-1"}, {"urls", json::array()}, {"part", 50}, {"size", 100}};
    wire().push(
        file, plan,
        [&] {
            ++moreCalls;
            return plan;
        },
        record);
    EXPECT_EQ(progress, std::vector<double>{1});
    EXPECT_EQ(moreCalls, 0);
    EXPECT_TRUE(requestsTo("/storage/").empty());
}

TEST_F(PushTest, FourPartsGoThreeAtATimeAndTheFourthStartsWhenTheFirstEnds) {
    // 200 MiB in parts of 50 MiB gives four parts, one more than may be in flight, so the fourth
    // has to wait for a free place.
    const int64_t size = 209715200, part = 52428800;
    auto file = sparseFile("big.bin", size, part);
    auto plan = start("big.bin", size, part);
    std::string upload = plan["upload"];
    // Parts 2 and 3 take their time, so part 1 is the first to end.
    for (int n : {2, 3}) fault({{"path", "/storage/" + upload + "/" + std::to_string(n) + ".part"}, {"slow_ms", 1200}});
    wire().push(file, plan, partsOf(plan), record);

    EXPECT_EQ(activity()["maxInFlight"], 3);
    // Part 4 takes the place part 1 leaves while 2 and 3 are still running. Sending in fixed
    // batches of three would start it only after all of them had ended.
    EXPECT_LT(eventIndex("end 1"), eventIndex("start 4"));
    EXPECT_LT(eventIndex("start 4"), eventIndex("end 2"));
    EXPECT_LT(eventIndex("start 4"), eventIndex("end 3"));
    EXPECT_EQ(moreCalls, 1);  // after the wave; its empty list ends the upload
    // One report of a quarter per part, then a closing 1.0 when the empty list confirms the end.
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.0}));
    std::string etag = finish(plan);
    EXPECT_NE(etag.find('-'), std::string::npos);
    EXPECT_TRUE(storedAs("big.bin", file));
}

TEST_F(PushTest, PartsAbove128MiBGoOneAtATime) {
    struct Case {
        int64_t part;
        int expected;
    };
    // 134217728 is exactly 128 MiB and still goes three at a time; a single byte more drops to
    // one.
    for (const Case& c : {Case{134217728, 3}, Case{134217729, 1}}) {
        SCOPED_TRACE(c.part);
        {
            // The peak count would otherwise carry over from the first case and hide the 1
            // expected in the second.
            std::lock_guard lock(server->mutex());
            devserver::storage::resetActivity(*server);
        }
        // A small file: only the offsets depend on the part size, and parts past the end are empty.
        auto file = patternFile("wide.bin", 1000);
        auto plan = start("wide-" + std::to_string(c.part), 3 * c.part, c.part);
        // The delay keeps parts in flight long enough for any overlap to show in `maxInFlight`.
        fault({{"path", "/storage/"}, {"slow_ms", 200}, {"times", 0}});
        wire().push(file, plan, [&] { return json{{"urls", json::array()}, {"part", c.part}, {"size", 1000}}; });
        server->clearFaults();
        EXPECT_EQ(activity()["maxInFlight"], c.expected);
        // Three parts, each with a start and an end.
        EXPECT_EQ(activity()["events"].size(), 6u);
    }
}

TEST_F(PushTest, APartRefusedSevenTimesEndsWithTheRefusalAfterTheWholeBackOff) {
    auto file = patternFile("denied.bin", 2 * MiB);
    auto plan = start("denied.bin", 2 * MiB, MiB);
    fault({{"method", "PUT"}, {"path", "/storage/"}, {"status", 403}, {"times", 0}});
    EXPECT_API_ERROR(wire().push(file, plan, partsOf(plan)), 403, "A nuvem recusou o envio (403).");
    // Attempts are counted per wave, not per part: two refused parts still cost one sleep.
    EXPECT_EQ(clock.sleeps(), fullBackOff);
    EXPECT_EQ(moreCalls, 6);  // fresh addresses after every failed wave but the last
}

TEST_F(PushTest, ASuccessfulPartResetsTheAttemptCounter) {
    auto file = patternFile("flaky.bin", 4 * MiB);
    auto plan = start("flaky.bin", 4 * MiB, MiB);
    // Parts fail twice, then part 1 gets through and the count starts over.
    fault({{"method", "PUT"}, {"path", "/storage/"}, {"status", 500}, {"times", 6}});
    wire().push(file, plan, partsOf(plan));
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{2, 4}));
    finish(plan);
    EXPECT_TRUE(storedAs("flaky.bin", file));
}

TEST_F(PushTest, AskingForThePlanIsRetriedOnlyForServerFailures) {
    struct Case {
        std::string name;
        int status;
        int times;
        std::vector<double> sleeps;
        int failsWith;  // 0: completes
    };
    // Only the parts listing fails here; the single PUT goes through. A 404 from it ends the
    // upload without a sleep, whereas a 4xx from storage is retried.
    const std::vector<Case> cases = {
        {"503 three times then fine", 503, 3, {2, 4, 8}, 0},
        {"404 ends at once", 404, 1, {}, 404},
        {"500 every time", 500, 0, fullBackOff, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sleeps and faults outlive a case, so both are cleared before the next.
        clock.clearSleeps();
        server->clearFaults();
        auto file = patternFile("more.bin", MiB);
        auto plan = start("more-" + c.name, MiB, MiB);
        fault({{"path", "/api/_test/storage/parts"}, {"status", c.status}, {"times", c.times}});
        if (c.failsWith == 0) {
            wire().push(file, plan, partsOf(plan));
        } else {
            try {
                wire().push(file, plan, partsOf(plan));
                ADD_FAILURE() << "completed";
            } catch (const APIError& error) {
                EXPECT_EQ(error.status, c.failsWith);
            }
        }
        EXPECT_EQ(clock.sleeps(), c.sleeps);
    }
}

TEST_F(PushTest, AnInterruptedUploadResumesWithOnlyTheMissingParts) {
    // Six parts: five of 1 MiB and a last one of 3 bytes.
    auto file = patternFile("resume.bin", 5 * MiB + 3);
    auto plan = start("resume.bin", 5 * MiB + 3, MiB);
    // The server handed out the first three addresses; the caller's own error then ends the upload at once.
    json firstThree = plan;
    firstThree["urls"] = json(plan["urls"].begin(), plan["urls"].begin() + 3);
    struct Interrupted : std::runtime_error {
        Interrupted() : std::runtime_error("interrompido") {}
    };
    // An exception of the caller's own type leaves `push` unchanged, with no retry.
    EXPECT_THROW(wire().push(file, firstThree, []() -> json { throw Interrupted(); }), Interrupted);
    EXPECT_EQ(requestsTo("/storage/").size(), 3u);
    EXPECT_TRUE(clock.sleeps().empty());
    // Leaves only the second push's requests, so parts 1 to 3 would show up below if they were
    // sent again.
    server->clearRequests();

    auto missing = partsOf(plan)();
    EXPECT_EQ(missing["urls"].size(), 3u);
    wire().push(file, missing, partsOf(plan), record);
    std::set<std::string> sent;
    for (auto& put : requestsTo("/storage/")) sent.insert(put.path.substr(put.path.rfind('/') + 1));
    EXPECT_EQ(sent, (std::set<std::string>{"4.part", "5.part", "6.part"}));
    // Three of six parts are held, about 0.6 of the bytes, so even the 3-byte part ending first
    // reports more than 0.5. Counting from zero, the first report could reach only about 0.2.
    EXPECT_GT(progress.front(), 0.5);  // counted from what the server already held
    finish(plan);
    EXPECT_TRUE(storedAs("resume.bin", file));
}

TEST_F(PushTest, AFileDeletedDuringAWaveEndsWithTheFileErrorAndNoSleep) {
    auto file = patternFile("gone.bin", 4 * MiB);
    auto plan = start("gone.bin", 4 * MiB, MiB);
    std::string upload = plan["upload"];
    // Holding back parts 2 and 3 lets part 1 report progress first, so the file disappears in
    // mid-wave.
    for (int n : {2, 3}) fault({{"path", "/storage/" + upload + "/" + std::to_string(n) + ".part"}, {"slow_ms", 300}});
    bool deleted = false;
    try {
        wire().push(file, plan, partsOf(plan), [&](double) {
            // `fs::remove` returns false once the file is gone; without the guard a later report
            // would reset `deleted`.
            if (!deleted) deleted = fs::remove(file);
        });
        ADD_FAILURE() << "completed";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_TRUE(deleted);
    // A local file error is not retried, and it surfaces before any newer plan is requested.
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(moreCalls, 0);
}

TEST_F(PushTest, AServerThatKeepsListingAnUnusableFirstPartEndsTheUpload) {
    auto file = patternFile("loop.bin", 100);
    json plan = {{"upload", "u-loop"},
                 {"urls", json::array({json{{"n", "1"}, {"url", server->base() + "/storage/x"}}})},
                 {"part", 50},
                 {"size", 100}};
    EXPECT_API_ERROR(wire().push(file, plan,
                                 [&] {
                                     ++moreCalls;
                                     return plan;
                                 }),
                     0, "Resposta inesperada do servidor.");
    EXPECT_EQ(clock.sleeps(), fullBackOff);
    EXPECT_EQ(moreCalls, 6);
    EXPECT_TRUE(requestsTo("/storage/").empty());
}

TEST_F(PushTest, UnusablePartEntriesAreNeverSent) {
    auto file = patternFile("entries.bin", 100);
    const std::string good = server->base() + "/storage/x";
    // Part numbers must be whole and start at 1. The last one is 2^62: multiplied by the part size
    // of 50 to find its offset, it would overflow 64 bits.
    for (const json& entry : {json{{"n", 0}, {"url", good}}, json{{"n", -3}, {"url", good}},
                              json{{"n", 1.5}, {"url", good}}, json{{"n", 1}, {"url", 7}},
                              json{{"n", 1}, {"url", "ftp://localhost/x"}}, json{{"n", 2}, {"url", "sem esquema"}},
                              json{{"url", good}}, json("texto"), json{{"n", 4611686018427387904LL}, {"url", good}}}) {
        SCOPED_TRACE(entry.dump());
        clock.clearSleeps();
        json plan = {{"upload", "u"}, {"urls", json::array({entry})}, {"part", 50}, {"size", 100}};
        EXPECT_API_ERROR(wire().push(file, plan, [&] { return plan; }), 0, "Resposta inesperada do servidor.");
    }
    EXPECT_TRUE(requestsTo("/storage/").empty());
}

TEST_F(PushTest, PlainHttpAddressesOfOtherHostsAreRefused) {
    auto file = patternFile("plain.bin", 100);
    json single = {{"url", "http://example.com/storage/x"}};
    EXPECT_API_ERROR(wire().push(file, single, [&] { return single; }), 0, platform::insecureAddressText);
    json multipart = {{"upload", "u"},
                      {"urls", json::array({json{{"n", 1}, {"url", "http://example.com/p/1"}}})},
                      {"part", 50},
                      {"size", 100}};
    EXPECT_API_ERROR(wire().push(file, multipart, [&] { return multipart; }), 0, platform::insecureAddressText);
    // A refused address is final, unlike an unusable entry, which goes through the back-off first.
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(PushTest, CancellingDuringAWaveOrASleepIsACancellation) {
    auto file = patternFile("cancel.bin", 2 * MiB);
    {
        auto plan = start("cancel-wave", 2 * MiB, MiB);
        fault({{"path", "/storage/"}, {"slow_ms", 1500}, {"times", 0}});
        auto [error, latency] = cancelAfter(0.3, [&] { wire().push(file, plan, partsOf(plan)); });
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), platform::Cancelled);
        // Cancelled at 0.3 s with the answer due at 1.5 s: waiting for it would take about 1.2 s,
        // so this bound shows the transfer is cut short.
        EXPECT_LT(latency, 1.0);
        server->clearFaults();
    }
    {
        platform::RealClock real;  // a sleep that really waits, so the cancel lands inside it
        platform::setClock(&real);
        auto plan = start("cancel-sleep", 2 * MiB, MiB);
        fault({{"method", "PUT"}, {"path", "/storage/"}, {"status", 500}, {"times", 0}});
        // The first back-off lasts 2 s, so a cancel at 0.5 s falls inside it with about 1.5 s
        // left, more than the bound allows.
        auto [error, latency] = cancelAfter(0.5, [&] { wire().push(file, plan, partsOf(plan)); });
        // Restored before the assertion, which can leave the test early, because `real` is
        // destroyed with this block.
        platform::setClock(&clock);
        ASSERT_TRUE(error);
        EXPECT_THROW(std::rethrow_exception(error), platform::Cancelled);
        EXPECT_LT(latency, 1.0);
        // The sleep comes before the request for a newer plan, so a cancel during it leaves the
        // count at zero.
        EXPECT_EQ(moreCalls, 0);
    }
}

}  // namespace
