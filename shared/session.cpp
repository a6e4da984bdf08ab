/*
 * Runs HTTP exchanges over libcurl, blocking the calling thread until the final reply or a
 * failure. Session::send checks the address and loops over redirects; runHop makes each request on
 * a fresh handle. An Exchange holds the state of one hop: libcurl's callbacks fill it, and send
 * reads it once runHop has returned. Redirects are followed here rather than by libcurl, so every
 * target passes the same address check and credentials can be dropped on the way. What the
 * callbacks catch is stored in the Exchange and rethrown by send.
 */
#include "shared/session.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>

#include "platform/network/network.h"
#include "platform/task/task.h"

namespace platform {

const char* const insecureAddressText = "Endereço recusado: só conexões https são aceitas.";

namespace {

// libcurl's global setup has to precede its other calls. Both parseURL and send come through here,
// possibly from several threads at once; call_once lets one do the work while the others wait.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header names, schemes and hosts are compared without regard to case, so "content-type" matches
// "Content-Type".
bool sameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The first match wins when a name repeats. A missing header and an empty one both give "";
// hasHeader tells them apart.
std::string findHeader(const Headers& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return "";
}

struct URLParts {
    std::string scheme, host, port;
};

// With flags 0 libcurl guesses no scheme and refuses those it does not support, so "example/a"
// gives nullopt. A part the address lacks comes back as an empty string.
std::optional<URLParts> parseURL(const std::string& text) {
    globalInit();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::string {
        char* value = nullptr;
        if (curl_url_get(url.get(), which, &value, flags) != CURLUE_OK || !value) return "";
        std::string copy = value;
        curl_free(value);
        return copy;
    };
    // The default-port flag fills in the scheme's port when the address names none: https with no
    // port and https with ":443" both yield "443", which sameOrigin relies on.
    URLParts parts{part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    return parts;
}

// What the user reads when the transport fails, in the words the desktop uses for it.
std::string transportText(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return "Não foi possível conectar ao servidor.";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "Não foi possível encontrar um servidor com o nome especificado.";
        case CURLE_OPERATION_TIMEDOUT:
            return "A solicitação expirou.";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return "A conexão de rede foi perdida.";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return "Ocorreu um erro de SSL e não é possível estabelecer uma conexão segura com o servidor.";
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return "URL não suportada.";
        default:
            return std::string("Falha de rede (") + curl_easy_strerror(code) + ").";
    }
}

// Other 3xx statuses, such as 304, count as ordinary replies and go back to the caller.
bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one exchange while libcurl runs it; its callbacks reach it through their
// user pointer.
struct Exchange {
    CURL* easy = nullptr;
    // The pointers and memoryBody are borrowed from send, whose request must keep its body
    // unchanged until the hop is over.
    const HTTPRequest* request = nullptr;
    const Receiver* receiver = nullptr;
    const FileBody* file = nullptr;
    std::string_view memoryBody;
    // Body bytes handed to libcurl so far. It is also the read position, relative to file->offset
    // for a file body, so changing it is all a rewind takes.
    int64_t sent = 0;

    long status = 0;
    Headers headers;
    // Set once the headers of a final reply are complete. If it is still false at the end, send
    // announces the reply to the receiver itself.
    bool headersDone = false;
    bool redirecting = false;
    std::string body;
    std::exception_ptr error;  // what a callback threw, or a file error while sending

    // The time-out is for silence, not for the whole exchange: any byte either way restarts it.
    std::chrono::steady_clock::duration idleLimit{};
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastDown = 0, lastUp = 0;
    bool timedOut = false;

    // libcurl calls this once per header line, including the status line and the blank line that
    // closes a block. A return value other than the length given aborts the transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto& self = *static_cast<Exchange*>(user);
        std::string_view line(data, size * count);
        try {
            // A status line opens a new block, so headers of an interim reply are not mixed into
            // those of the real one.
            if (line.rfind("HTTP/", 0) == 0) {
                self.headers.clear();
                self.headersDone = false;
            } else if (line == "\r\n" || line == "\n") {
                curl_easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &self.status);
                // Interim replies (100 Continue and the like) are followed by the real one.
                if (self.status >= 200) {
                    self.headersDone = true;
                    // A redirect status without a Location cannot be followed, so it is treated as
                    // the final reply. The receiver hears nothing of a redirect that will be
                    // followed.
                    self.redirecting = isRedirect(self.status) && !findHeader(self.headers, "Location").empty();
                    if (!self.redirecting && self.receiver && self.receiver->reply) {
                        self.receiver->reply(static_cast<int>(self.status), self.headers);
                    }
                }
            } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
                // Strips the blanks around the value and the line ending: "ETag:  x\r\n" is stored
                // as "ETag" and "x".
                auto value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
                while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
                    value.remove_suffix(1);
                }
                self.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            }
        } catch (...) {
            // An exception must not unwind through libcurl's C code. It is kept here, and the
            // error return ends the transfer so that send can rethrow it.
            self.error = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return size * count;
    }

    // With a data receiver the bytes are passed on as they arrive and body stays empty; without
    // one they gather in body.
    static size_t onData(char* data, size_t size, size_t count, void* user) {
        auto& self = *static_cast<Exchange*>(user);
        size_t length = size * count;
        if (self.redirecting) return length;  // the body of a redirect is not the reply
        try {
            if (self.receiver && self.receiver->data) {
                self.receiver->data(data, length);
            } else {
                self.body.append(data, length);
            }
        } catch (...) {
            self.error = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }

    static size_t onRead(char* buffer, size_t size, size_t count, void* user) {
        auto& self = *static_cast<Exchange*>(user);
        size_t room = size * count;
        if (!self.file) {
            // Returning 0 marks the end of the body. With 10 bytes, 8 sent and room for 4, this
            // gives 2, and the next call gives 0.
            size_t length = std::min(room, self.memoryBody.size() - static_cast<size_t>(self.sent));
            std::copy_n(self.memoryBody.data() + self.sent, length, buffer);
            self.sent += static_cast<int64_t>(length);
            return length;
        }
        int64_t left = self.file->length - self.sent;
        if (left <= 0) return 0;
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(room)));
        ssize_t got;
        do {
            // pread leaves the descriptor's own position alone, so the place read depends on
            // offset and sent, and exchanges sharing a descriptor do not disturb one another.
            got = ::pread(self.file->fd, buffer, want, self.file->offset + self.sent);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // The file shrank or could not be read while it was being sent.
            std::error_code code(got < 0 ? errno : EIO, std::generic_category());
            // send rethrows this file error instead of the general transport error that the abort
            // would produce.
            self.error = std::make_exception_ptr(std::filesystem::filesystem_error("read", code));
            return CURL_READFUNC_ABORT;
        }
        self.sent += got;
        return static_cast<size_t>(got);
    }

    // libcurl rewinds the body when it has to send it again, for example after a reused connection
    // turns out to be closed. onRead continues from sent.
    static int onSeek(void* user, curl_off_t offset, int origin) {
        auto& self = *static_cast<Exchange*>(user);
        if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
        self.sent = offset;
        return CURL_SEEKFUNC_OK;
    }

    // A nonzero return makes libcurl report an abort by callback, whatever the reason. send tells
    // the two reasons apart by asking isCancelled and then looking at timedOut.
    static int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto& self = *static_cast<Exchange*>(user);
        if (isCancelled()) return 1;
        auto now = std::chrono::steady_clock::now();
        if (down != self.lastDown || up != self.lastUp) {
            self.lastDown = down;
            self.lastUp = up;
            self.lastActivity = now;
        } else if (now - self.lastActivity > self.idleLimit) {
            self.timedOut = true;
            return 1;
        }
        return 0;
    }
};

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One hop of an exchange: a fresh easy handle, run until the reply (or the failure) is in.
CURLcode runHop(Exchange& exchange, const Session& session) {
    const HTTPRequest& request = *exchange.request;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw TransportError(CURLE_OUT_OF_MEMORY, transportText(CURLE_OUT_OF_MEMORY));
    CURL* handle = easy.get();
    exchange.easy = handle;

    // A request can shorten the session's limit but not extend it: with a session limit of 60, a
    // request's 10 gives 10, 90 gives 60, and 0 gives 60.
    double idle = request.timeout > 0 ? std::min(request.timeout, session.requestTimeout) : session.requestTimeout;
    // These libcurl options take whole seconds, and 0 has a special meaning for them, hence
    // rounding up with a floor of 1: 0.2 becomes 1 and 2.5 becomes 3. onProgress uses the exact
    // value.
    long idleSeconds = std::max(1L, static_cast<long>(std::ceil(idle)));

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, checked hop by hop
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // Less than one byte per second for idleSeconds also ends the transfer as timed out, alongside
    // the check in onProgress.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    // This limits the total time of one hop, not of the redirect chain, since each hop sets it on
    // a new handle. Zero or less sets no limit.
    if (session.resourceTimeout > 0) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(session.resourceTimeout * 1000));
    }
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 1L << 20);
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, 2L << 20);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::onData);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    // Progress calls are off by default; without this line onProgress would not run, and its idle
    // check would be lost.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    exchange.idleLimit =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(idle));
    exchange.lastActivity = std::chrono::steady_clock::now();

    // Exactly the caller's headers: blank the ones libcurl would add by itself.
    curl_slist* raw = nullptr;
    for (const auto& [name, value] : request.headers) raw = curl_slist_append(raw, (name + ": " + value).c_str());
    for (const char* name : {"Accept", "Expect", "Content-Type", "Transfer-Encoding"}) {
        // A name followed by a bare colon tells libcurl to leave that header out. Blanking
        // "Expect" also avoids waiting for a 100 Continue before the body is sent.
        if (!request.hasHeader(name)) raw = curl_slist_append(raw, (std::string(name) + ":").c_str());
    }
    // libcurl keeps the pointer without copying the list, so the list has to live until the
    // transfer has ended.
    std::unique_ptr<curl_slist, ListDeleter> list(raw);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());

    int64_t bodyLength = exchange.file ? exchange.file->length : static_cast<int64_t>(exchange.memoryBody.size());
    // A POST counts as sending a body even when it is empty, so it goes out as an upload with a
    // declared length of 0.
    bool sendsBody = exchange.file || !exchange.memoryBody.empty() || request.method == "POST";
    exchange.sent = 0;
    if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);  // streamed through onRead, length known up front
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodyLength));
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Exchange::onRead);
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &Exchange::onSeek);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &exchange);
        // An upload would go out as PUT; this replaces the method word, for POST or PATCH for
        // instance, and leaves the streaming as it is.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // The multi interface is used for a single transfer because its wait can be woken from another
    // thread.
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) throw TransportError(CURLE_OUT_OF_MEMORY, transportText(CURLE_OUT_OF_MEMORY));
    curl_multi_add_handle(multi.get(), handle);
    CURLcode result = CURLE_OK;
    {
        // A cancel wakes the wait at once instead of at the next progress tick.
        CURLM* waking = multi.get();
        // Destroying the stop_callback waits for a wakeup running on another thread. Its scope
        // ends before multi is cleaned up, so the wakeup cannot touch a freed handle.
        std::stop_callback wake(currentToken(), [waking] { curl_multi_wakeup(waking); });
        int running = 1;
        while (running) {
            // A failure here concerns the multi handle itself. The outcome of the transfer is read
            // from the message queue after the loop.
            if (CURLMcode failed = curl_multi_perform(multi.get(), &running); failed != CURLM_OK) {
                curl_multi_remove_handle(multi.get(), handle);
                throw TransportError(CURLE_OUT_OF_MEMORY,
                                     std::string("Falha de rede (") + curl_multi_strerror(failed) + ").");
            }
            if (!running) break;
            if (isCancelled()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Returns early on socket activity or a wakeup. The 250 ms cap brings the loop back to
            // the cancel check and to curl_multi_perform even when the connection is silent.
            curl_multi_poll(multi.get(), nullptr, 0, 250, nullptr);
        }
        if (result == CURLE_OK) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            }
        }
    }
    // The easy handle must leave the multi handle before either is cleaned up. The Exchange
    // outlives both, so its pointer is cleared as well.
    curl_multi_remove_handle(multi.get(), handle);
    exchange.easy = nullptr;
    return result;
}

// An address that cannot be parsed matches nothing, so in doubt send drops the Authorization
// header.
bool sameOrigin(const std::string& a, const std::string& b) {
    auto first = parseURL(a);
    auto second = parseURL(b);
    return first && second && sameName(first->scheme, second->scheme) && sameName(first->host, second->host) &&
           first->port == second->port;
}

}  // namespace

std::string HTTPRequest::header(const std::string& name) const {
    return findHeader(headers, name);
}

bool HTTPRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return sameName(header.first, name); });
}

std::string HTTPReply::header(const std::string& name) const {
    return findHeader(headers, name);
}

AddressCheck checkAddress(const std::string& url) {
    auto parts = parseURL(url);
    if (!parts || parts->host.empty()) return AddressCheck::Malformed;
    if (sameName(parts->scheme, "https")) return AddressCheck::Valid;
    if (sameName(parts->scheme, "http")) {
        return sameName(parts->host, "localhost") ? AddressCheck::Valid : AddressCheck::Insecure;
    }
    return AddressCheck::Malformed;
}

// An HTTP error status such as 404 is returned as a reply, not thrown; exceptions are for
// cancellation, refused networks or addresses, transport failures and errors from the callbacks. A
// given file is sent in place of the request's own body.
HTTPReply Session::send(const HTTPRequest& original, const Receiver* receiver, const FileBody* file) const {
    globalInit();
    checkCancelled();
    if ((!allowsExpensive || !allowsConstrained)) {
        NetworkPath path = currentNetworkPath();
        if ((path.expensive && !allowsExpensive) || (path.constrained && !allowsConstrained)) {
            throw TransportError(-1, "A conexão de dados não é permitida nesta rede.");
        }
    }

    // Redirects rewrite the address, method, headers and body, so the hops work on a copy.
    HTTPRequest request = original;
    const FileBody* body = file;
    // At most 16 requests go out: 15 redirects are followed, and a redirect answering the
    // sixteenth request throws.
    constexpr int maximumHops = 16;
    for (int hop = 0;; ++hop) {
        switch (checkAddress(request.url)) {
            case AddressCheck::Valid:
                break;
            case AddressCheck::Insecure:
                throw TransportError(-1, insecureAddressText);
            case AddressCheck::Malformed:
                throw TransportError(CURLE_URL_MALFORMAT, transportText(CURLE_URL_MALFORMAT));
        }
        Exchange exchange;
        exchange.request = &request;
        exchange.receiver = receiver;
        exchange.file = body;
        exchange.memoryBody = request.body;
        CURLcode result = runHop(exchange, *this);
        // The order matters: a cancel, a callback's exception and an idle time-out all surface as
        // a libcurl error too, so the specific cause is looked at before the result code.
        if (isCancelled()) throw Cancelled();
        if (exchange.error) std::rethrow_exception(exchange.error);
        if (exchange.timedOut) result = CURLE_OPERATION_TIMEDOUT;
        if (result != CURLE_OK) throw TransportError(result, transportText(result));

        if (!exchange.redirecting) {
            if (receiver && receiver->reply && !exchange.headersDone) {
                receiver->reply(static_cast<int>(exchange.status), exchange.headers);
            }
            return HTTPReply{static_cast<int>(exchange.status), std::move(exchange.headers), std::move(exchange.body)};
        }

        if (hop + 1 >= maximumHops) throw TransportError(CURLE_TOO_MANY_REDIRECTS, "Redirecionamentos demais.");
        std::string location = findHeader(exchange.headers, "Location");
        std::string target;
        {
            // Setting a second address on the same handle resolves it against the first: from
            // "/a/b", a Location of "c" leads to "/a/c".
            std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
            char* resolved = nullptr;
            if (curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
                curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
                curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) == CURLUE_OK && resolved) {
                target = resolved;
                curl_free(resolved);
            }
        }
        // An Insecure target passes this test and is refused at the top of the next round, with
        // its own message.
        if (target.empty() || checkAddress(target) == AddressCheck::Malformed) {
            throw TransportError(CURLE_UNSUPPORTED_PROTOCOL, transportText(CURLE_UNSUPPORTED_PROTOCOL));
        }
        // The bearer token belongs to the server that was asked, never to where it points.
        if (!sameOrigin(request.url, target)) {
            // The header is gone from the working copy for good: a later redirect back to the
            // first server does not restore it.
            std::erase_if(request.headers, [](const auto& header) { return sameName(header.first, "Authorization"); });
        }
        // 303 turns every method but HEAD into GET, while 301 and 302 do so for POST alone. 307
        // and 308 repeat the method and the body, which runHop sends from the start again.
        bool toGet = exchange.status == 303
                         ? request.method != "HEAD"
                         : (exchange.status == 301 || exchange.status == 302) && request.method == "POST";
        if (toGet) {
            request.method = "GET";
            request.body.clear();
            body = nullptr;
            std::erase_if(request.headers, [](const auto& header) { return sameName(header.first, "Content-Type"); });
        }
        request.url = target;
    }
}

}  // namespace platform
