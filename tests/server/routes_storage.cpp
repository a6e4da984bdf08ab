// Pre-signed storage: single PUT, multipart parts, ranged GET, and the test-only JSON paths
// under /api/_test/storage/ that hand out plans and links the way the real API does.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "tests/server/storage.h"

namespace devserver {

namespace {

namespace fs = std::filesystem;
// Lifetime of an address from `presign`. One signed at second 1000 carries exp=4600 and is still
// accepted at 4600; the first refusal comes at 4601, since the check is a strict "less than".
constexpr long long validSeconds = 3600;

// Two lowercase digits per byte, high half first, so 0x0A becomes "0a" and keeps its zero. The
// route patterns accept just [0-9a-f], so ids must stay lowercase.
std::string hex(const unsigned char* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0xF];
    }
    return text;
}

// 16 random bytes as 32 hex digits, used for object ids, upload ids, temporary file names and the
// signing secret. Handlers run on several threads and the engine is not thread-safe, hence the
// lock.
std::string randomId() {
    static std::mutex mutex;
    static std::mt19937_64 engine(std::random_device{}());
    std::lock_guard lock(mutex);
    unsigned char bytes[16];
    for (auto& byte : bytes) byte = static_cast<unsigned char>(engine());
    return hex(bytes, sizeof bytes);
}

// The signing secret of this process's storage; a new one refuses every address signed before,
// as a restarted server would.
std::mutex secretMutex;
// Made on first use. It returns a reference to the shared text, so hold `secretMutex` for as long
// as the reference is used.
std::string& secretText() {
    static std::string value = randomId();
    return value;
}
// Gives a copy, so `signature` can go on with it after the lock is gone while `renewSigningKey`
// replaces the original.
std::string secret() {
    std::lock_guard lock(secretMutex);
    return secretText();
}

// HMAC-SHA256 over the path, a newline and the expiry in decimal. `presign` and
// `signedRequestAllowed` must both build it here from the same path without host or query, or no
// address would pass.
std::string signature(const std::string& path, long long expires) {
    std::string message = path + "\n" + std::to_string(expires);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string key = secret();
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    // The first 16 of the 32 digest bytes, which gives 32 hex digits in the address.
    return hex(digest, 16);
}

long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `path` must begin with "/", as it is joined straight to the server's base. The tag goes after
// the signature and is not part of the signed message, so it has no say in whether the address is
// accepted.
std::string presign(DevServer& server, const std::string& path, const std::string& tag = "") {
    long long expires = nowSeconds() + validSeconds;
    std::string address = server.base() + path + "?exp=" + std::to_string(expires) + "&sig=" + signature(path, expires);
    if (!tag.empty()) address += "&tag=" + tag;
    return address;
}

// Refuses what a pre-signed address refuses; true when the request may go on.
bool signedRequestAllowed(const httplib::Request& request, httplib::Response& response) {
    // A missing or unreadable "exp" becomes 0; such a request is then refused by the signature
    // comparison below.
    auto expires = std::strtoll(request.get_param_value("exp").c_str(), nullptr, 10);
    // Checked before the signature: a client that sends its API credentials along to storage gets
    // 400 even when the address itself is valid.
    if (request.has_header("Authorization")) {
        response.status = 400;
        response.set_content(
            "<Error><Code>InvalidArgument</Code><Message>Only one auth mechanism allowed</Message></Error>",
            "application/xml");
        return false;
    }
    // Comes before the expiry check, so an address whose "exp" was changed answers
    // SignatureDoesNotMatch, and "expired" is said just of addresses this server really signed.
    if (request.get_param_value("sig") != signature(request.path, expires)) {
        response.status = 403;
        response.set_content("<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml");
        return false;
    }
    if (expires < nowSeconds()) {
        response.status = 403;
        response.set_content("<Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>",
                             "application/xml");
        return false;
    }
    return true;
}

// Incremental MD5 that owns its OpenSSL context. Call `add` as often as needed, then `hexDigest`
// once, because finalising ends the context. Copying is off, since two destructors would free the
// same context.
class MD5 {
public:
    MD5() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_md5(), nullptr); }
    ~MD5() { EVP_MD_CTX_free(context_); }
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;
    void add(const void* data, size_t size) { EVP_DigestUpdate(context_, data, size); }
    std::string hexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, digest, &length);
        return hex(digest, length);
    }

private:
    EVP_MD_CTX* context_;
};

// `write` may take fewer bytes than asked, so this goes on from where it stopped and retries after
// a signal. A size of 0 succeeds without a call; after a failure part of the data may already be
// in the file.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Receives a PUT body into `target` (through a temporary sibling) and gives its MD5, or
// nullopt when the body did not arrive whole or the fault cut it.
std::optional<std::string> receiveBody(const httplib::ContentReader& reader, const fs::path& target,
                                       const Fault* fault) {
    // The first body for a folder creates it, so the part folder of an upload need not exist
    // beforehand.
    fs::create_directories(target.parent_path());
    // The random suffix keeps two PUTs to the same target apart. A sibling is on the same
    // filesystem, so the rename below swaps the whole file in at once and readers never meet a
    // half-written one.
    fs::path temporary = target.string() + ".tmp-" + randomId();
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    MD5 md5;
    long long received = 0;
    long long cutAfter = fault ? fault->cutAfter : -1;
    bool whole = reader([&](const char* data, size_t size) {
        // Refuses the whole block that would pass the limit: with cutAfter 100 and blocks of 64
        // bytes, the first is taken and the second (128) stops the reader. A body of exactly 100
        // bytes still gets through; -1 means no cut.
        if (cutAfter >= 0 && received + static_cast<long long>(size) > cutAfter) return false;
        received += static_cast<long long>(size);
        md5.add(data, size);
        return writeAll(fd, data, size);
    });
    ::close(fd);
    std::error_code ignored;
    if (!whole) {
        fs::remove(temporary, ignored);
        return std::nullopt;
    }
    // Replaces what an earlier PUT left at the target. Despite its name, the error code is looked
    // at here: without the rename there is no stored body to give a digest for.
    fs::rename(temporary, target, ignored);
    if (ignored) return std::nullopt;
    return md5.hexDigest();
}

// The storage records, created empty on first use: "objects" maps a key to its id and etag, "ids"
// maps an id back to its key, "uploads" holds the open multipart uploads. The result refers to
// shared data, so hold `server.mutex()` while using it.
json& state(DevServer& server) {
    json& storage = server.groupState("storage");
    if (!storage.is_object())
        storage = json{{"objects", json::object()}, {"ids", json::object()}, {"uploads", json::object()}};
    return storage;
}

// Files are named by id, not by key, so the slashes or odd characters of a key never reach the
// filesystem.
fs::path objectPath(DevServer& server, const std::string& id) {
    return server.storage() / "objects" / id;
}
fs::path partPath(DevServer& server, const std::string& upload, uint64_t n) {
    return server.storage() / "uploads" / upload / std::to_string(n);
}

// The object id of a key, created on first use.
std::string objectId(DevServer& server, const std::string& key) {
    json& objects = state(server)["objects"];
    if (!objects.contains(key)) {
        std::string id = randomId();
        // No "etag" yet: the key has an id to sign addresses for, but downloads treat the object
        // as absent until a PUT or a finished upload adds one.
        objects[key] = json{{"id", id}};
        state(server)["ids"][id] = key;
    }
    return objects[key]["id"];
}

// Describes what is left to send: fresh addresses for the parts without a digest in `record`, and
// in "done" the bytes already held. It works from the record alone and does not look at the part
// files.
json planOf(DevServer& server, const std::string& upload, const json& record) {
    uint64_t size = record["size"], part = record["part"];
    // Rounds up: size 10 with part 4 gives (10 + 3) / 4 = 3 parts. A part size of 0 is taken aside
    // to avoid dividing by it, and gives no parts.
    uint64_t count = part == 0 ? 0 : (size + part - 1) / part;
    json urls = json::array();
    uint64_t done = 0;
    for (uint64_t n = 1; n <= count; ++n) {
        if (record["parts"].contains(std::to_string(n))) {
            // The last part may be shorter: for size 10 and part 4, part 3 counts min(4, 10 - 8) =
            // 2. With parts 1 and 3 held, done is 6 and just part 2 gets an address.
            done += std::min(part, size - (n - 1) * part);
        } else {
            urls.push_back(
                {{"n", n}, {"url", presign(server, "/storage/" + upload + "/" + std::to_string(n) + ".part")}});
        }
    }
    return json{{"upload", upload}, {"urls", urls}, {"part", part}, {"size", size}, {"done", done}};
}

void serveObject(DevServer& server, const httplib::Request& request, httplib::Response& response) {
    if (!signedRequestAllowed(request, response)) return;
    std::optional<Fault> fault;
    if (const Fault* matched = currentFault()) fault = *matched;
    fs::path file;
    {
        // The lock covers the lookup alone; the file is sent without it, so a slow download does
        // not hold up other requests.
        std::lock_guard lock(server.mutex());
        std::string id = request.matches[1];
        const json& ids = state(server)["ids"];
        // A known id is not enough, because ids exist from the moment an address is handed out;
        // the etag shows that bytes have been stored.
        if (!ids.contains(id) || !state(server)["objects"][ids[id].get<std::string>()].contains("etag")) {
            response.status = 404;
            response.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
            return;
        }
        file = objectPath(server, id);
    }
    std::error_code error;
    auto size = static_cast<long long>(fs::file_size(file, error));
    if (error) {
        response.status = 404;
        return;
    }
    // Ranges are answered here (httplib would apply them on its own otherwise).
    auto& ranges = const_cast<httplib::Request&>(request).ranges;
    long long from = 0;
    std::string range = request.get_header_value("Range");
    // With the `ignoreRange` fault the header is passed over and the whole object goes out with
    // 200, which lets a test see how a resuming client copes.
    bool ranged = range.rfind("bytes=", 0) == 0 && !(fault && fault->ignoreRange);
    ranges.clear();
    if (ranged) {
        // Reads the start and answers to the end of the object: "bytes=100-" on 1000 bytes gives
        // "bytes 100-999/1000".
        from = std::strtoll(range.c_str() + 6, nullptr, 10);
        if (from >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
                                                 std::to_string(size));
    } else {
        response.status = 200;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        response.status = 500;
        return;
    }
    // The descriptor must outlive this function, as httplib calls the provider after the handler
    // returns; the last lambda closes it when the transfer ends, whole or not. A PUT that renames
    // a new file into place meanwhile leaves this download on the old bytes.
    auto shared = std::make_shared<int>(fd);
    long long cutAfter = fault ? fault->cutAfter : -1;
    int slowMs = fault ? fault->slowMs : 0;
    // Small chunks make the delay spread over the transfer: with slowMs 100, 64 KiB per pause is
    // at most about 640 KiB a second.
    size_t chunk = slowMs > 0 ? 65536 : (1 << 20);
    response.set_content_provider(
        static_cast<size_t>(size - from), "application/octet-stream",
        [shared, from, cutAfter, slowMs, chunk](size_t offset, size_t length, httplib::DataSink& sink) {
            // `offset` counts from the start of this answer, not of the file. With from 500 and
            // cutAfter 100, bytes 500 to 599 are sent, since `want` is trimmed to the limit, and
            // then false breaks the connection short of the announced length.
            if (cutAfter >= 0 && static_cast<long long>(offset) >= cutAfter) return false;
            size_t want = std::min(length, chunk);
            if (cutAfter >= 0)
                want = std::min<size_t>(want, static_cast<size_t>(cutAfter - static_cast<long long>(offset)));
            std::vector<char> buffer(want);
            // Reads at an explicit position, so the descriptor's own offset plays no part. A short
            // read is fine: the next call comes with the offset moved by what was written.
            ssize_t got = ::pread(*shared, buffer.data(), want, from + static_cast<long long>(offset));
            if (got <= 0) return false;
            if (!sink.write(buffer.data(), static_cast<size_t>(got))) return false;
            if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
            return true;
        },
        [shared](bool) { ::close(*shared); });
}

// Keeps the activity log around one PUT; a slow fault makes the handler take its time first.
class PutActivity {
public:
    PutActivity(DevServer& server, std::string name) : server_(server), name_(std::move(name)) {
        {
            std::lock_guard lock(server_.mutex());
            json& activity = state(server_)["activity"];
            // Must come before the `value` calls: indexing turns a null "activity" into an object,
            // and `value` on null would throw.
            activity["events"].push_back("start " + name_);
            int inFlight = activity.value("inFlight", 0) + 1;
            activity["inFlight"] = inFlight;
            activity["maxInFlight"] = std::max(inFlight, activity.value("maxInFlight", 0));
        }
        // Sleeps after the lock's block has closed, so other PUTs can start meanwhile and overlap;
        // holding the mutex here would force them one after another and maxInFlight would not show
        // the client's parallelism.
        if (const Fault* fault = currentFault(); fault && fault->slowMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->slowMs));
        }
    }
    // Runs on every way out of the handler, so a PUT that was cut also gets its "end" event and
    // leaves the count.
    ~PutActivity() {
        std::lock_guard lock(server_.mutex());
        json& activity = state(server_)["activity"];
        activity["events"].push_back("end " + name_);
        activity["inFlight"] = activity.value("inFlight", 1) - 1;
    }
    PutActivity(const PutActivity&) = delete;
    PutActivity& operator=(const PutActivity&) = delete;

private:
    DevServer& server_;
    std::string name_;
};

void storeObject(DevServer& server, const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& reader) {
    if (!signedRequestAllowed(request, response)) return;
    std::string id = request.matches[1];
    {
        std::lock_guard lock(server.mutex());
        // Ids come from `objectId`, so a PUT cannot create an object of its own choosing; it fills
        // one that a plan has named.
        if (!state(server)["ids"].contains(id)) {
            response.status = 404;
            return;
        }
    }
    PutActivity activity(server, "object");
    fs::path target = objectPath(server, id);
    // Received without the mutex, so several bodies can arrive at once.
    auto md5 = receiveBody(reader, target, currentFault());
    if (!md5) {
        response.status = 400;
        // The rest of a cut body may still be on its way; on a kept-alive connection it would be
        // read as the next request.
        response.set_header("Connection", "close");
        return;
    }
    // Declared after `activity`, so it is released first; the destructor of `activity` then takes
    // the same mutex. Swapping the two would make this thread wait for itself.
    std::lock_guard lock(server.mutex());
    std::string key = state(server)["ids"][id];
    // Set after the file is in place, since the etag is what makes the object visible to
    // `serveObject` and `downloadURL`. It is kept without the quotes that the header needs.
    state(server)["objects"][key]["etag"] = *md5;
    response.status = 200;
    response.set_header("ETag", "\"" + *md5 + "\"");
}

void storePart(DevServer& server, const httplib::Request& request, httplib::Response& response,
               const httplib::ContentReader& reader) {
    if (!signedRequestAllowed(request, response)) return;
    std::string upload = request.matches[1];
    uint64_t n = std::strtoull(request.matches[2].str().c_str(), nullptr, 10);
    {
        std::lock_guard lock(server.mutex());
        if (!state(server)["uploads"].contains(upload)) {
            response.status = 404;
            response.set_content("<Error><Code>NoSuchUpload</Code></Error>", "application/xml");
            return;
        }
    }
    // Named by part number, so the log reads "start 3", "end 3" and a test can tell which parts
    // were sent and in what order.
    PutActivity activity(server, std::to_string(n));
    auto md5 = receiveBody(reader, partPath(server, upload, n), currentFault());
    if (!md5) {
        response.status = 400;
        response.set_header("Connection", "close");
        return;
    }
    std::lock_guard lock(server.mutex());
    json& record = state(server)["uploads"][upload];
    // Sending a part again replaces both its file and this digest. `planOf` stops offering the
    // part once the digest is here.
    record["parts"][std::to_string(n)] = *md5;
    response.status = 200;
    response.set_header("ETag", "\"" + *md5 + "\"");
}

}  // namespace

namespace storage {

// Like the functions below that reach the records, this does not lock `server.mutex()`; the caller
// must hold it, as the test routes do. Repeated calls for one key sign the same object id, so a
// later PUT replaces the content.
json singlePlan(DevServer& server, const std::string& key) {
    return json{{"url", presign(server, "/storage/" + objectId(server, key))}};
}

json startMultipart(DevServer& server, const std::string& key, uint64_t size, uint64_t part) {
    std::string upload = randomId();
    // Called for its effect: the key gets its object id now, though the object stays absent until
    // `finishMultipart`.
    objectId(server, key);
    json record = {{"key", key}, {"size", size}, {"part", part}, {"parts", json::object()}};
    state(server)["uploads"][upload] = record;
    return planOf(server, upload, record);
}

// With `forgetting` the answer is a plan as if nothing had arrived: all parts listed and done 0.
// The change is made on a copy, so the real record still knows the parts it holds.
std::optional<json> missingParts(DevServer& server, const std::string& upload, bool forgetting) {
    const json& uploads = state(server)["uploads"];
    if (!uploads.contains(upload)) return std::nullopt;
    if (!forgetting) return planOf(server, upload, uploads[upload]);
    json record = uploads[upload];
    record["parts"] = json::object();
    return planOf(server, upload, record);
}

std::optional<std::string> finishMultipart(DevServer& server, const std::string& upload) {
    json& uploads = state(server)["uploads"];
    if (!uploads.contains(upload)) return std::nullopt;
    const json& record = uploads[upload];
    uint64_t size = record["size"], part = record["part"];
    uint64_t count = part == 0 ? 0 : (size + part - 1) / part;
    std::string key = record["key"];
    std::string id = objectId(server, key);
    // Checks all the part files before assembling anything: size 10 with part 4 needs files of 4,
    // 4 and 2 bytes. On a mismatch the upload stays open, so the client can send what is lacking
    // and finish again.
    for (uint64_t n = 1; n <= count; ++n) {
        std::error_code error;
        auto held = fs::file_size(partPath(server, upload, n), error);
        if (error || held != std::min(part, size - (n - 1) * part)) return std::nullopt;
    }
    fs::path target = objectPath(server, id);
    fs::create_directories(target.parent_path());
    // Assembled beside the target and renamed when complete, so an older version of the object
    // stays readable until then.
    fs::path temporary = target.string() + ".assembling";
    int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return std::nullopt;
    std::string digests;
    for (uint64_t n = 1; n <= count; ++n) {
        std::string digest = record["parts"][std::to_string(n)];
        // Turns the hex digest back into raw bytes, "0a1b" into 0x0A 0x1B, because a multipart
        // etag in the S3 style is the MD5 of the parts' binary digests, not of the object's
        // content.
        for (size_t i = 0; i + 1 < digest.size(); i += 2)
            digests += static_cast<char>(std::stoi(digest.substr(i, 2), nullptr, 16));
        int in = ::open(partPath(server, upload, n).c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            ::close(out);
            return std::nullopt;
        }
        for (;;) {
            // With null offsets the kernel advances both files itself, so successive calls append
            // part after part; 0 marks the end of the part.
            ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (moved <= 0) break;
        }
        ::close(in);
    }
    ::close(out);
    fs::rename(temporary, target);
    MD5 md5;
    md5.add(digests.data(), digests.size());
    // The suffix is the number of parts, "-3" for three, so a client cannot take this etag for the
    // plain MD5 of the file.
    std::string etag = md5.hexDigest() + "-" + std::to_string(count);
    state(server)["objects"][key]["etag"] = etag;
    std::error_code ignored;
    fs::remove_all(server.storage() / "uploads" / upload, ignored);
    // Last, because `record` refers into `uploads` and ends here. Finishing the same upload again
    // then gives nullopt.
    uploads.erase(upload);
    return etag;
}

// Signs a new address on each call, so its lifetime starts now. A key that has an id but no stored
// content gives nullopt, like an unknown one.
std::optional<std::string> downloadURL(DevServer& server, const std::string& key, const std::string& tag) {
    const json& objects = state(server)["objects"];
    if (!objects.contains(key) || !objects[key].contains("etag")) return std::nullopt;
    return presign(server, "/storage/" + objects[key]["id"].get<std::string>(), tag);
}

std::optional<fs::path> objectFile(DevServer& server, const std::string& key) {
    const json& objects = state(server)["objects"];
    if (!objects.contains(key) || !objects[key].contains("etag")) return std::nullopt;
    return objectPath(server, objects[key]["id"]);
}

std::optional<std::string> objectETag(DevServer& server, const std::string& key) {
    const json& objects = state(server)["objects"];
    if (!objects.contains(key) || !objects[key].contains("etag")) return std::nullopt;
    return objects[key]["etag"].get<std::string>();
}

// Puts a local file into storage without a request. The digest is read back from the copy, so the
// etag belongs to the bytes that will be served, and it is a plain MD5 as after a single PUT.
void putObject(DevServer& server, const std::string& key, const fs::path& path) {
    std::string id = objectId(server, key);
    fs::path target = objectPath(server, id);
    fs::create_directories(target.parent_path());
    fs::copy_file(path, target, fs::copy_options::overwrite_existing);
    MD5 md5;
    std::vector<char> buffer(1 << 20);
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
        md5.add(buffer.data(), static_cast<size_t>(got));
    if (fd >= 0) ::close(fd);
    state(server)["objects"][key]["etag"] = md5.hexDigest();
}

// Builds an object from `fill(buffer, offset, length)`, called with rising offsets in pieces of at
// most 4 MiB: 10 MiB takes calls of 4, 4 and 2. Large objects therefore need no source file and
// little memory.
fs::path writeObject(DevServer& server, const std::string& key, const std::function<void(char*, int64_t, size_t)>& fill,
                     int64_t size) {
    std::string id = objectId(server, key);
    fs::path target = objectPath(server, id);
    fs::create_directories(target.parent_path());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    MD5 md5;
    // At least one byte, so the buffer is valid for size 0; the loop is then skipped and the etag
    // is the MD5 of no data.
    std::vector<char> buffer(std::min<int64_t>(std::max<int64_t>(size, 1), 4 << 20));
    for (int64_t offset = 0; fd >= 0 && offset < size;) {
        size_t length = static_cast<size_t>(std::min<int64_t>(size - offset, static_cast<int64_t>(buffer.size())));
        fill(buffer.data(), offset, length);
        md5.add(buffer.data(), length);
        if (!writeAll(fd, buffer.data(), length)) break;
        offset += static_cast<int64_t>(length);
    }
    if (fd >= 0) ::close(fd);
    state(server)["objects"][key]["etag"] = md5.hexDigest();
    return target;
}

json activity(DevServer& server) {
    json& activity = state(server)["activity"];
    // Before the first PUT the entry is null, on which `value` would throw.
    if (!activity.is_object()) activity = json::object();
    return json{{"events", activity.value("events", json::array())}, {"maxInFlight", activity.value("maxInFlight", 0)}};
}

// Call it with no PUT in flight: the count restarts at 0, and a PUT begun earlier would still take
// one off as it ends. maxInFlight is left out and reads as 0.
void resetActivity(DevServer& server) {
    state(server)["activity"] = json{{"events", json::array()}, {"inFlight", 0}};
}

// Addresses handed out before now answer SignatureDoesNotMatch, while objects and open uploads
// stay; a new plan or download link works again. It takes its own lock and does not need
// `server.mutex()`.
void renewSigningKey() {
    std::string fresh = randomId();
    std::lock_guard lock(secretMutex);
    secretText() = std::move(fresh);
}

}  // namespace storage

void addStorageRoutes(DevServer& server) {
    auto& http = server.http();
    http.Put(R"(/storage/([0-9a-f]+)/(\d+)\.part)",
             [&server](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) { storePart(server, request, response, reader); });
    http.Put(R"(/storage/([0-9a-f]+))",
             [&server](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) { storeObject(server, request, response, reader); });
    http.Get(R"(/storage/([0-9a-f]+))", [&server](const httplib::Request& request, httplib::Response& response) {
        serveObject(server, request, response);
    });

    // Test-only JSON paths: an echo of the call as it arrived, and plans and links the way the
    // files API hands them out.
    auto echo = [](const httplib::Request& request, httplib::Response& response) {
        DevServer::reply(response, 200, json{{"method", request.method}, {"body", request.body}});
    };
    http.Get("/api/_test/echo", echo);
    http.Post("/api/_test/echo", echo);
    http.Put("/api/_test/echo", echo);
    // Answers `status` with Location `to`, whatever the method.
    auto redirect = [](const httplib::Request& request, httplib::Response& response) {
        response.status = std::atoi(request.get_param_value("status").c_str());
        response.set_header("Location", request.get_param_value("to"));
        response.set_content("<html>movido</html>", "text/html");
    };
    http.Get("/api/_test/redirect", redirect);
    http.Post("/api/_test/redirect", redirect);
    http.Put("/api/_test/redirect", redirect);
    // Registers a POST that parses the body and runs `handle` with `server.mutex()` held, which
    // the `storage` functions rely on. `handle` is captured by value because requests arrive long
    // after this function has returned.
    auto route = [&server, &http](const std::string& name,
                                  std::function<void(const json&, httplib::Response&)> handle) {
        http.Post("/api/_test/storage/" + name,
                  [&server, handle](const httplib::Request& request, httplib::Response& response) {
                      json body = json::parse(request.body, nullptr, false);
                      if (!body.is_object()) return DevServer::fail(response, 400, "Pedido inválido.");
                      std::lock_guard lock(server.mutex());
                      handle(body, response);
                  });
    };
    route("single", [&server](const json& body, httplib::Response& response) {
        DevServer::reply(response, 200, storage::singlePlan(server, body.value("key", "")));
    });
    route("start", [&server](const json& body, httplib::Response& response) {
        // The 0ULL defaults also set the type that is read: a plain 0 would read the sizes as int
        // and spoil those of 2 GiB and more.
        DevServer::reply(
            response, 200,
            storage::startMultipart(server, body.value("key", ""), body.value("size", 0ULL), body.value("part", 0ULL)));
    });
    route("parts", [&server](const json& body, httplib::Response& response) {
        auto plan = storage::missingParts(server, body.value("upload", ""));
        if (!plan) return DevServer::fail(response, 404, "Envio não encontrado.");
        DevServer::reply(response, 200, *plan);
    });
    route("finish", [&server](const json& body, httplib::Response& response) {
        auto etag = storage::finishMultipart(server, body.value("upload", ""));
        // 409 covers an unknown or already finished upload as well as missing parts, since
        // `finishMultipart` gives nullopt for both.
        if (!etag) return DevServer::fail(response, 409, "Faltam partes do envio.");
        DevServer::reply(response, 200, json{{"etag", *etag}});
    });
    route("download", [&server](const json& body, httplib::Response& response) {
        auto url = storage::downloadURL(server, body.value("key", ""), body.value("tag", ""));
        if (!url) return DevServer::fail(response, 404, "Arquivo não encontrado.");
        DevServer::reply(response, 200, json{{"url", *url}});
    });
}

}  // namespace devserver
