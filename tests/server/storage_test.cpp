/*
 * Runs the storage over real HTTP: each test takes signed addresses from the storage functions
 * while it holds the server's mutex, lets the mutex go, and then sends PUT and GET requests to
 * those addresses with its own client. The addresses come back absolute, so target() cuts off the
 * server's base before the client, already bound to host and port, gets them. What was stored is
 * then checked through a GET or by opening the object's file.
 */
#include "tests/server/storage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/server/fixture.h"

namespace {

using devserver::json;

class StorageTest : public devserver::ServerTest {
protected:
    httplib::Client client() { return httplib::Client("127.0.0.1", server->port()); }
    // The path and query of an address on this server.
    std::string target(const std::string& url) { return url.substr(server->base().size()); }
};

TEST_F(StorageTest, SignedAddressesRefuseTokensForgeriesAndUnknownObjects) {
    std::string url;
    {
        std::lock_guard lock(server->mutex());
        url = target(devserver::storage::singlePlan(*server, "a.txt")["url"]);
    }
    auto http = client();
    // The same signed address serves PUT and GET. A 404 here, not the 403 of a bad signature,
    // shows that the signature was accepted and only the object is absent.
    EXPECT_EQ(http.Get(url.c_str())->status, 404);  // signed, but nothing stored yet
    struct Case {
        std::string name;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // The order matters: only the last case stores the object that the GET below reads. The forged
    // address keeps everything up to and including "sig=" (the + 4) and puts "00" in place of the
    // signature.
    const std::vector<Case> cases = {
        {"with a token", url, {{"Authorization", "Bearer t"}}, 400},
        {"forged signature", url.substr(0, url.find("sig=") + 4) + "00", {}, 403},
        {"signed", url, {}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = http.Put(c.path.c_str(), c.headers, "conteúdo", "application/octet-stream");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
    }
    auto read = http.Get(url.c_str());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body, "conteúdo");
}

TEST_F(StorageTest, RangesAreAnsweredWithTheTailAndItsContentRange) {
    std::string url;
    {
        std::lock_guard lock(server->mutex());
        url = target(devserver::storage::singlePlan(*server, "r.txt")["url"]);
    }
    auto http = client();
    ASSERT_EQ(http.Put(url.c_str(), "0123456789", "application/octet-stream")->status, 200);
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    };
    // Ten bytes have offsets 0 to 9, so "bytes=4-" gives the six bytes 4-9, while offset 10 is one
    // past the end and gets 416 with just the total. The empty range sends no header, and an
    // absent Content-Range reads as "".
    for (const Case& c : {Case{"", 200, "0123456789", ""}, Case{"bytes=4-", 206, "456789", "bytes 4-9/10"},
                          Case{"bytes=10-", 416, "", "bytes */10"}}) {
        SCOPED_TRACE(c.range);
        httplib::Headers headers;
        if (!c.range.empty()) headers.emplace("Range", c.range);
        auto answer = http.Get(url.c_str(), headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
        EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
    }
}

TEST_F(StorageTest, MultipartListsOnlyMissingPartsAndAssemblesInOrder) {
    json plan;
    {
        std::lock_guard lock(server->mutex());
        // Ten bytes in parts of four make parts of 4, 4 and 2 bytes, hence three addresses.
        plan = devserver::storage::startMultipart(*server, "m.txt", 10, 4);
    }
    ASSERT_EQ(plan["urls"].size(), 3u);
    auto http = client();
    const std::vector<std::string> bodies = {"0123", "4567", "89"};
    // The last part goes before the first, so arrival order differs from part order. Index 1,
    // whose part number is 2, stays out, and the bytes held are 2 + 4 = 6.
    for (int index : {2, 0}) {
        auto answer = http.Put(target(plan["urls"][index]["url"]).c_str(), bodies[index], "application/octet-stream");
        ASSERT_EQ(answer->status, 200);
    }
    auto locked = [&](auto work) {
        std::lock_guard lock(server->mutex());
        return work();
    };
    auto missing = locked([&] { return *devserver::storage::missingParts(*server, plan["upload"]); });
    ASSERT_EQ(missing["urls"].size(), 1u);
    EXPECT_EQ(missing["urls"][0]["n"], 2);
    EXPECT_EQ(missing["done"], 6);
    // Finishing too early gives nullopt but must not discard the upload: the missing part is sent
    // next and the same upload then finishes.
    EXPECT_FALSE(locked([&] { return devserver::storage::finishMultipart(*server, plan["upload"]); }));
    ASSERT_EQ(http.Put(target(missing["urls"][0]["url"]).c_str(), bodies[1], "application/octet-stream")->status, 200);
    auto etag = locked([&] { return devserver::storage::finishMultipart(*server, plan["upload"]); });
    ASSERT_TRUE(etag);
    // The tag of an assembled object carries the number of its parts after the dash.
    EXPECT_NE(etag->find("-3"), std::string::npos);
    auto file = locked([&] { return devserver::storage::objectFile(*server, "m.txt"); });
    ASSERT_TRUE(file);
    std::ifstream in(*file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123456789");
}

}  // namespace
