/*
 * Turns API calls, uploads and downloads into HTTP exchanges and decides which failures are worth
 * another try. JSON calls go out on one shared session, while file bytes travel on the session the
 * value carries. An upload follows a plan, sends what it names, then asks its caller for the next
 * plan until one lists nothing more to send. A download takes the local file's length as its only
 * record of progress, so each attempt starts from what earlier ones left on disk. Both wait longer
 * between failures in a row, give up at a fixed count, and check for cancellation before treating
 * an error as retryable.
 */
#include "shared/wire.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/task/task.h"

namespace {

using platform::AddressCheck;
namespace fs = std::filesystem;

const char* const unexpectedReply = "Resposta inesperada do servidor.";
constexpr int attemptLimit = 7;            // the seventh failure in a row ends an upload
constexpr int downloadRetryLimit = 6;      // retries in a row without growth before a download gives up
constexpr uint64_t largePart = 134217728;  // parts above 128 MiB go one at a time

// The wait doubles with the attempt number and is capped: attempts 1 to 4 give 2, 4, 8 and 16, and
// from the fifth on it stays at 20, since 2 to the 5th is already 32.
void backOff(int attempt) {
    platform::sleepFor(std::min(std::pow(2.0, attempt), 20.0));
}

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// An open file descriptor that closes itself.
class FileHandle {
public:
    FileHandle(const fs::path& path, int flags) {
        // A signal can interrupt open before it finishes; that is no failure of the file, so the
        // call is repeated. The 0644 mode matters only when the flags include O_CREAT.
        do {
            fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throwFileError("open", path, errno);
    }
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would hold the same descriptor number and close it a second time, by when the number
    // may belong to another file.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return fd_; }
    int64_t size(const fs::path& path) const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) throwFileError("stat", path, errno);
        return info.st_size;
    }

private:
    int fd_ = -1;
};

bool readable(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A file that is missing or cannot be measured counts as holding no bytes, which lets the download
// loop compare sizes without handling errors.
int64_t sizeOrZero(const fs::path& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
}

// Throws unless `url` may be asked: `malformed` is the error for an address that forms no URL.
void requireAddress(const std::string& url, const char* malformed) {
    switch (platform::checkAddress(url)) {
        case AddressCheck::Valid:
            return;
        case AddressCheck::Insecure:
            throw APIError(0, platform::insecureAddressText);
        case AddressCheck::Malformed:
            throw APIError(0, malformed);
    }
}

// A pre-signed address from a plan: nullopt when it is not text or forms no address; an
// insecure one is refused outright rather than skipped.
std::optional<std::string> planAddress(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    switch (platform::checkAddress(text)) {
        case AddressCheck::Valid:
            return text;
        case AddressCheck::Insecure:
            throw APIError(0, platform::insecureAddressText);
        case AddressCheck::Malformed:
            break;
    }
    return std::nullopt;
}

// Accepts whole numbers from zero up, whether the JSON library stores them as signed or unsigned.
// A value written as 3.0 is a float to the library and gives nullopt, as does a negative one.
std::optional<uint64_t> wholeNumber(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

// One entry of a multipart plan's "urls", when it can be sent.
struct PartEntry {
    std::string url;
    uint64_t offset = 0;
};

// Part numbers start at 1, so n = 3 with parts of 1000 bytes begins at offset 2000. A missing or
// zero n, or an unusable address, gives nullopt; an insecure address throws from planAddress
// instead.
std::optional<PartEntry> partEntry(const nlohmann::json& entry, uint64_t partSize) {
    if (!entry.is_object()) return std::nullopt;
    auto n = entry.contains("n") ? wholeNumber(entry["n"]) : std::nullopt;
    if (!n || *n < 1) return std::nullopt;
    uint64_t index = *n - 1;
    constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Dividing the limit keeps the test itself from overflowing; multiplying first could wrap
    // round to a small offset that looks valid. The zero check guards the division.
    if (partSize != 0 && index > limit / partSize) return std::nullopt;  // beyond any file offset
    auto url = entry.contains("url") ? planAddress(entry["url"]) : std::nullopt;
    if (!url) return std::nullopt;
    return PartEntry{*url, index * partSize};
}

}  // namespace

const platform::Session& Wire::api() {
    static const platform::Session session{true, true, 45, 604800};
    return session;
}

platform::HTTPRequest Wire::request(const std::string& path, const std::optional<Object>& body) const {
    platform::HTTPRequest request;
    request.url = server + "/api/" + path;
    requireAddress(request.url, "Endereço do servidor inválido.");
    request.timeout = 45;
    if (body) {
        request.method = "POST";
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump();
    }
    // The test is for presence, not content, so an empty token still sends the header.
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    return request;
}

Wire::Object Wire::call(const std::string& path, const std::optional<Object>& body) const {
    platform::HTTPRequest built = request(path, body);
    platform::HTTPReply reply;
    try {
        reply = api().send(built);
    } catch (const platform::TransportError&) {
        // A cancelled task can also surface as a transport failure; checking here reports it as a
        // cancellation rather than as a lost connection.
        platform::checkCancelled();
        throw APIError(0, "Sem conexão com o servidor.");
    }
    // Parsing without exceptions yields a discarded value for bad JSON, which is then replaced by
    // an empty object. A 200 with an unreadable body therefore returns {}, and an error reply
    // falls through to the texts below.
    Object object = Object::parse(reply.body, nullptr, false);
    if (!object.is_object()) object = Object::object();
    if (reply.status == 200) return object;
    // The server's own message wins over the built-in texts, even for a 404.
    if (auto message = object.find("message"); message != object.end() && message->is_string()) {
        throw APIError(reply.status, message->get<std::string>());
    }
    if (reply.status == 404) throw APIError(404, "O servidor ainda não está no ar.");
    throw APIError(reply.status, "O servidor respondeu com erro " + std::to_string(reply.status) + ".");
}

void Wire::put(const std::string& address, const platform::FileBody& body) const {
    platform::HTTPRequest request{address, "PUT", {}, "", 60};
    auto reply = session.send(request, nullptr, &body);
    if (reply.status != 200) {
        throw APIError(reply.status, "A nuvem recusou o envio (" + std::to_string(reply.status) + ").");
    }
}

void Wire::push(const fs::path& file, const Object& plan, const std::function<Object()>& more,
                const Progress& progress) const {
    auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    int attempts = 0;  // one counter for every kind of retry; a part that gets through resets it

    // Without an "upload" key the plan is a single PUT of the whole file. The file is reopened and
    // measured on each try, and a fresh plan is fetched before the next one.
    if (!plan.contains("upload")) {
        Object current = plan;
        for (;;) {
            auto url = current.contains("url") ? planAddress(current["url"]) : std::nullopt;
            if (!url) throw APIError(0, unexpectedReply);
            try {
                FileHandle handle(file, O_RDONLY);
                put(*url, platform::FileBody{handle.fd(), 0, handle.size(file)});
                report(1);
                return;
            } catch (...) {
                // The catch above takes cancellation too, so this check must come before the
                // counting or a cancelled upload would go on retrying.
                platform::checkCancelled();
                if (++attempts >= attemptLimit) throw;
            }
            backOff(attempts);
            current = more();
        }
    }

    // `more` answers with the next plan; failures of the server itself are waited out.
    auto nextPlan = [&]() -> Object {
        for (;;) {
            try {
                return more();
            } catch (const APIError& error) {
                // Status 0 (no usable reply) and 500 upwards may pass with time; other statuses,
                // such as 403, are a definite answer and end the upload at once.
                if (error.status != 0 && error.status < 500) throw;
                if (++attempts >= attemptLimit) throw;
            }
            backOff(attempts);
        }
    };

    Object current = plan;
    for (;;) {
        platform::checkCancelled();
        // A non-text identifier is not an upload the caller can name: reading it as multipart
        // would re-send the file on every pass.
        if (current.contains("upload") && !current["upload"].is_string()) throw APIError(0, unexpectedReply);
        if (!current.contains("urls") || !current["urls"].is_array() || !current.contains("part") ||
            !current.contains("size") || !current["size"].is_number()) {
            throw APIError(0, unexpectedReply);
        }
        auto partSize = wholeNumber(current["part"]);
        if (!partSize) throw APIError(0, unexpectedReply);
        // This refers into `current`, so the plan may be replaced only at the bottom of the loop,
        // once the wave has been collected and nothing reads the list any more.
        const auto& urls = current["urls"];
        if (urls.empty()) {
            report(1);
            return;
        }
        const double size = current["size"].get<double>();
        double sent = current.contains("done") && current["done"].is_number() ? current["done"].get<double>() : 0;
        const size_t parallel = *partSize <= largePart ? 3 : 1;

        platform::TaskGroup<int64_t> wave(parallel);
        size_t index = 0;
        size_t started = 0;
        std::exception_ptr failure;
        auto startNext = [&] {
            if (index >= urls.size() || failure) return;
            auto entry = partEntry(urls[index], *partSize);
            if (!entry) return;  // the index stays: this wave starts nothing more
            ++index;
            ++started;
            wave.add([this, file, entry = std::move(*entry), partSize = *partSize]() -> int64_t {
                FileHandle handle(file, O_RDONLY);
                int64_t total = handle.size(file);
                int64_t offset = static_cast<int64_t>(entry.offset);
                // The last part is usually short: for a file of 10 bytes in parts of 4, part 3
                // starts at 8 and sends 2. An offset past the end gives 0 instead of a negative
                // length.
                int64_t length = std::clamp<int64_t>(total - offset, 0, static_cast<int64_t>(partSize));
                put(entry.url, platform::FileBody{handle.fd(), offset, length});
                return length;
            });
        };
        for (size_t i = 0; i < parallel; ++i) startNext();
        // After a failure the loop keeps collecting the parts already running but starts no
        // others. Each success frees a slot for the next entry.
        while (auto outcome = wave.next()) {
            if (outcome->error) {
                failure = outcome->error;
                continue;
            }
            attempts = 0;
            // Dividing by at least 1 covers a plan whose size is 0, and the cap keeps the fraction
            // at 1 if the counts add up to more than the size.
            report(std::min((sent + static_cast<double>(*outcome->value)) / std::max(size, 1.0), 1.0));
            sent += static_cast<double>(*outcome->value);
            startNext();
        }
        platform::checkCancelled();

        if (failure) {
            // When the file itself can no longer be opened, retrying cannot help, so the failure
            // is passed on without waiting.
            if (!readable(file)) std::rethrow_exception(failure);
            if (++attempts >= attemptLimit) std::rethrow_exception(failure);
            backOff(attempts);
        } else if (started == 0) {
            // A plan whose next entry is unusable sends nothing; asking again forever would spin.
            if (++attempts >= attemptLimit) throw APIError(0, unexpectedReply);
            backOff(attempts);
        }
        // A new plan is needed after a good wave as well: the upload ends only when a plan arrives
        // with an empty "urls".
        current = nextPlan();
    }
}

void Wire::fetch(const fs::path& to, std::optional<int64_t> size, const std::function<std::string()>& link,
                 const Progress& progress) const {
    auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    fs::path folder = to.parent_path();
    if (!folder.empty()) fs::create_directories(folder);
    // Creating the empty file up front reports an unwritable folder before any request, and lets
    // the loop below read a missing file as one removed during the download.
    if (!fs::exists(to)) {
        int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::string name = folder.filename().string();
            if (name.empty()) name = folder.string();
            throw APIError(0, "Não consegui gravar em “" + name + "”.");
        }
        ::close(fd);
    }
    // A file longer than the expected size cannot be a partial copy of it, so the download starts
    // again from zero.
    if (size && static_cast<int64_t>(fs::file_size(to)) > *size) fs::resize_file(to, 0);

    std::string address = link();
    auto tick = [&](int64_t count) {
        if (size && *size > 0) report(static_cast<double>(count) / static_cast<double>(*size));
    };
    int retries = 0;
    for (;;) {
        platform::checkCancelled();
        int64_t have = sizeOrZero(to);
        if (size && have == *size) {
            report(1);
            return;
        }
        std::exception_ptr failure;
        try {
            requireAddress(address, "Link inválido.");
            platform::HTTPRequest request{address, "GET", {}, "", 60};
            // With 1000 bytes held this asks for "bytes=1000-", the first missing byte onwards.
            if (have > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(have) + "-");
            Down::run(request, to, have, session, tick);
            // An exchange can end without error and still leave the file short; throwing here
            // sends it through the same retry path as a cut connection.
            if (size && sizeOrZero(to) != *size) throw APIError(0, "O download parou antes do fim.");
            report(1);
            return;
        } catch (const platform::Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }

        platform::checkCancelled();
        if (!fs::exists(to)) std::rethrow_exception(failure);
        // Growth starts the count over at 1, so a slow link that keeps advancing is never given
        // up. Without growth the sixth retry is the last, and the next failure is thrown.
        if (sizeOrZero(to) > have) {
            retries = 1;
        } else {
            if (retries == downloadRetryLimit) std::rethrow_exception(failure);
            ++retries;
        }
        try {
            // Rethrowing is how the stored failure's type is examined: a 404 leaves the function,
            // and everything else is swallowed here to be retried.
            std::rethrow_exception(failure);
        } catch (const APIError& error) {
            if (error.status == 404) throw;
        } catch (...) {
        }
        backOff(retries);
        try {
            address = link();
        } catch (const platform::Cancelled&) {
            throw;
        } catch (...) {
            // A failed refresh keeps the address we have.
        }
    }
}

// Bytes go to the file as they arrive, so what was received before a failure stays there for the
// next attempt to resume from. The descriptor in `down` is borrowed; `handle` closes it on every
// way out.
void Wire::Down::run(const platform::HTTPRequest& request, const fs::path& file, int64_t offset,
                     const platform::Session& session, const std::function<void(int64_t)>& tick) {
    FileHandle handle(file, O_WRONLY);
    if (::lseek(handle.fd(), offset, SEEK_SET) < 0) throwFileError("seek", file, errno);
    Down down{handle.fd(), tick, offset, nullptr};

    platform::Receiver receiver;
    receiver.reply = [&](int status, const platform::Headers&) {
        try {
            if (status == 404) throw APIError(404, "O arquivo não existe mais.");
            // A 200 answers a range request with the whole file. Truncating does not move the
            // write position, so without the seek the new bytes would land after a gap of zeros.
            if (status == 200 && down.n > 0) {
                // The server sent the whole file instead of the tail: start it over.
                if (::ftruncate(down.h, 0) != 0 || ::lseek(down.h, 0, SEEK_SET) < 0)
                    throwFileError("truncate", file, errno);
                down.n = 0;
            } else if (status != 200 && status != 206) {
                throw APIError(status, "O download falhou (" + std::to_string(status) + ").");
            }
        } catch (...) {
            down.err = std::current_exception();
            throw;
        }
    };
    receiver.data = [&](const char* data, size_t length) {
        size_t written = 0;
        // A write may take fewer bytes than it was given, so the loop continues from where it
        // stopped; an interrupted one is simply repeated.
        while (written < length) {
            ssize_t done = ::write(down.h, data + written, length - written);
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) {
                down.err = std::make_exception_ptr(
                    fs::filesystem_error("write", file, std::error_code(errno, std::generic_category())));
                std::rethrow_exception(down.err);
            }
            written += static_cast<size_t>(done);
        }
        down.n += static_cast<int64_t>(length);
        if (down.tick) down.tick(down.n);
    };
    session.send(request, &receiver);
    // Raises a failure recorded in a callback even if the send returned normally.
    if (down.err) std::rethrow_exception(down.err);
}
