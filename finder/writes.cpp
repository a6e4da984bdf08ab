// The online drive's write side: new items, renames and moves, new contents with their conflict
// copies, deletions and the custom actions.
#include <sys/stat.h>
#include <syslog.h>
#include <utf8proc.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "finder/hlv_finder.h"
#include "finder/item.h"
#include "platform/fs/fs.h"
#include "platform/task/task.h"
#include "shared/api_error.h"
#include "shared/pedido.h"

namespace fs = std::filesystem;
using platform::ItemIdentifier;
using platform::ItemRef;
using platform::Progress;
using platform::ProviderError;

namespace {

// Our own refusals reach the desktop as they are; everything else through `oops`.
ProviderError answer(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& refused) {
        return refused;
    } catch (...) {
        return oops(error);
    }
}

// Null covers three cases: no item at all, an item of another class, and an Item without a row, as
// the root is. The pointer leads into the item itself, so it holds only while the caller keeps
// that ItemRef; modifyItem copies the Row before it reassigns its own.
const Row* rowOf(const ItemRef& item) {
    auto* ours = dynamic_cast<const Item*>(item.get());
    return ours && ours->row() ? &*ours->row() : nullptr;
}

// A missing key, a string or a fraction gives `otherwise`. With 0 as the fallback, a reply with an
// odd "left" therefore ends the repeating instead of prolonging it.
int64_t integerOr(const Wire::Object& reply, const char* key, int64_t otherwise) {
    auto found = reply.find(key);
    return found != reply.end() && found->is_number_integer() ? found->get<int64_t>() : otherwise;
}

bool isTrue(const Wire::Object& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

const char* const unexpectedReply = "Resposta inesperada do servidor.";

// A long move or delete on the server answers what it still has to do and is asked again; one
// that is still not done after this many calls fails the request instead of holding it for ever.
constexpr int serverRounds = 10;
// The names one upload tries (taken ones and conflicts alike) before it fails: a server that
// answers every name with a conflict must not keep the request listing and sending for ever.
constexpr int nameTries = 100;

// Asks the server again (`again` with the last reply) while the last reply says "left" > 0,
// pausing 0.5 s, 1 s, 2 s… (at most 8 s) before each call.
void untilNothingLeft(Wire::Object reply, const std::function<Wire::Object(const Wire::Object&)>& again) {
    // The reply passed in came from the first call, so round 10 stops after nine repeats: ten
    // calls, with pauses of 0.5, 1, 2 and 4 s and then five of 8 s, 47.5 s of waiting in all. The
    // limit is tested before the pause, so the failure itself is not delayed.
    for (int round = 1; integerOr(reply, "left", 0) > 0; ++round) {
        if (round == serverRounds) throw APIError(0, unexpectedReply);
        platform::sleepFor(std::min(0.5 * (1 << (round - 1)), 8.0));
        reply = again(reply);
    }
}

// What a create or modify request hands back.
struct Made {
    Made() = default;
    Made(ItemRef item, bool fetch = false) : item(std::move(item)), fetch(fetch) {}
    ItemRef item;
    // True when the server's contents differ, or may differ, from what the desktop handed over: a
    // file that already existed at creation, or an original that kept the server's version after a
    // conflict.
    bool fetch = false;
    // Set only after a throw. The item is then still empty, because the inner lambda never
    // returned a value to assign.
    std::optional<ProviderError> error;
};

}  // namespace

// Matches by prefix: ".cache" and the lock file "~$report.docx" stay out of the cloud, while "a.b"
// goes through. Symbolic links are told by their type, whatever their name.
bool HLVFinder::junk(const platform::Item& item) {
    const std::string name = item.filename();
    return name.rfind(".", 0) == 0 || name.rfind("~$", 0) == 0 || item.contentType() == platform::symlinkContentType;
}

ProviderError HLVFinder::skip() {
    return ProviderError::fileProvider(ProviderError::excludedFromSync);
}

// The root's path is "", so a name there gets no leading slash: "a.txt", but "docs/a.txt" inside a
// folder. The result is composed to NFC because table lookups and the listing search in `send`
// compare paths byte by byte. A parent the table does not know fails with 404.
std::string HLVFinder::join(const ItemIdentifier& parent, const std::string& name) const {
    auto folder = st->path(parent);
    if (!folder) throw APIError(404, "");
    return platform::nfc(folder->empty() ? name : *folder + "/" + name);
}

// Looks only in the table, so callers refresh it first when the server reported a conflict. From
// "docs/a.txt" and " 2" it tries "docs/a 2.txt", then "docs/a 2 2.txt", then "docs/a 2 3.txt". The
// path is not reserved: the server can still answer that the name is taken.
std::string HLVFinder::free(const std::string& path, const std::string& suffix) const {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    std::string stem = path, ext;
    // A dot starts an extension only inside the last component, and neither as its first nor as
    // its last character. ".env", "a." and "v1.2/notes" thus count as all stem and get the suffix
    // at the end.
    if (dot != std::string::npos && dot > start && dot + 1 < path.size()) {
        stem = path.substr(0, dot);
        ext = path.substr(dot);
    }
    for (int n = 1;; ++n) {
        std::string candidate = stem + suffix + (n == 1 ? "" : " " + std::to_string(n)) + ext;
        if (!st->row(candidate)) return candidate;
    }
}

// Local time down to the minute, as in " (versão deste Mac 05-03 14.07)". Two conflicts within one
// minute share the suffix, and `free` then numbers the second.
std::string HLVFinder::conflictSuffix(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    struct tm local {};
    ::localtime_r(&seconds, &local);
    char text[32];
    size_t length = std::strftime(text, sizeof text, "%d-%m %H.%M", &local);
    return " (versão deste Mac " + std::string(text, length) + ")";
}

// Announces the file, pushes its bytes, closes the upload, then looks for the final etag in a
// listing. An empty result means one thing only, a conflict, which callers answer with another
// name; other failures are thrown. `path` must be in NFC, or the listing search cannot match it.
std::optional<HLVFinder::Sent> HLVFinder::send(const std::string& path, const std::optional<std::string>& etag,
                                               const fs::path& file, Progress& progress) const {
    Wire client = Store::wire(shelf_);
    struct stat info {};
    // Measured before the announcement, since the server is told the size first. A file that
    // cannot be read here fails before anything is announced.
    if (::stat(file.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), file.string());
    const int64_t size = static_cast<int64_t>(info.st_size);
    Wire::Object entry{{"path", path}, {"size", size}};
    // Present only when replacing contents: the version the change started from. New files and
    // conflict copies send none.
    if (etag) entry["etag"] = *etag;
    Wire::Object reply =
        client.call("files", Wire::Object{{"action", "batch"}, {"files", Wire::Object::array({entry})}});
    // One file was announced, so only the first outcome is read. Its shape is checked before any
    // byte is sent.
    auto files = reply.find("files");
    if (files == reply.end() || !files->is_array() || files->empty() || !(*files)[0].is_object())
        throw APIError(0, unexpectedReply);
    const Wire::Object outcome = (*files)[0];
    // Tested before the conflict because callers react to a conflict by trying further names,
    // which would not help when there is no space.
    if (isTrue(outcome, "full")) throw APIError(413, "Espaço cheio.");
    if (isTrue(outcome, "conflict")) return std::nullopt;
    std::optional<std::string> upload;
    if (auto found = outcome.find("upload"); found != outcome.end() && found->is_string()) upload = *found;
    client.push(
        file, outcome,
        [&]() -> Wire::Object {
            if (!upload) return outcome;
            return client.call("files", Wire::Object{{"action", "parts"}, {"upload", *upload}});
        },
        [&](double fraction) { progress.setCompletedUnitCount(static_cast<int64_t>(fraction * 990)); });
    // The etag stays empty until "finish" or the listing supplies one. Without an upload
    // identifier there is no "finish" call, and the listing is the only source.
    Sent sent{size, ""};
    if (upload) {
        Wire::Object finished = client.call("files", Wire::Object{{"action", "finish"}, {"upload", *upload}});
        if (auto tag = finished.find("etag"); tag != finished.end() && tag->is_string()) sent.etag = *tag;
    }
    // The file is on the server now: a listing that fails only leaves the etag for the next one.
    try {
        auto shared = listingAfterNow(client);
        const Wire::Object& listing = *shared;
        auto all = listing.find("files");
        if (all != listing.end() && all->is_array()) {
            for (const auto& each : *all) {
                if (!each.is_object()) continue;
                auto at = each.find("path");
                if (at == each.end() || !at->is_string() || platform::nfc(at->get<std::string>()) != path) continue;
                // The listing's entry overrides the etag from "finish", even with an empty one
                // when it carries none. If the path is not listed, the earlier value stays.
                auto tag = each.find("etag");
                sent.etag = tag != each.end() && tag->is_string() ? tag->get<std::string>() : "";
                break;
            }
        }
    } catch (const platform::Cancelled&) {
        // Cancellation is kept apart from a failed listing: it leaves `send`, so the caller does
        // not go on to record the file in the table.
        throw;
    } catch (const std::exception& failed) {
        ::syslog(LOG_NOTICE, "online: %s", failed.what());
    }
    return sent;
}

// Lets uploads that end together share one listing. If listing 5 is under way, two finished
// uploads both want number 6; once 5 ends, one of them asks for 6 and both take its reply.
std::shared_ptr<const nlohmann::json> HLVFinder::listingAfterNow(const Wire& client) const {
    Listings& all = *listings_;
    std::unique_lock lock(all.mutex);
    // One under way was asked for before: the next one is the first to see what is up now.
    const uint64_t wanted = all.begun + 1;
    for (;;) {
        // A later listing serves as well as the one wanted. A failed one also counts as ended, so
        // its waiters all get the same error instead of each asking again.
        if (all.ended >= wanted) {
            if (all.error) std::rethrow_exception(all.error);
            return all.reply;
        }
        if (!all.running) {
            all.running = true;
            // The number is taken under the lock, together with `running`: whoever arrives from
            // here on wants a later listing. The lock is then released for the call, so others can
            // queue meanwhile.
            const uint64_t mine = ++all.begun;
            lock.unlock();
            std::shared_ptr<const nlohmann::json> reply;
            std::exception_ptr error;
            bool cancelled = false;
            try {
                reply = std::make_shared<const nlohmann::json>(client.call("files?all=sync"));
            } catch (const platform::Cancelled&) {
                cancelled = true;
                error = std::current_exception();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            // Cleared on failure and cancellation too; otherwise waiters would find a listing
            // under way for ever and none could start the next.
            all.running = false;
            // A cancelled request's listing serves nobody: the next waiter asks again.
            if (!cancelled) {
                all.ended = mine;
                all.reply = std::move(reply);
                all.error = error;
            }
            all.changed.notify_all();
            // The cancelled number stays used: a waiter for 6 is served by listing 7, because the
            // test is "at least", not "equal".
            if (cancelled) std::rethrow_exception(error);
            continue;
        }
        // Also wakes when nothing is running, so that a waiter can become the one who asks.
        if (!all.changed.wait(lock, platform::currentToken(), [&] { return !all.running || all.ended >= wanted; }))
            throw platform::Cancelled();
    }
}

// Settles the name first, then creates the folder or sends the file, and records the result in the
// table. The completion sits after the try block, so success and failure both reach it.
std::shared_ptr<Progress> HLVFinder::createItem(ItemRef basedOn, uint32_t, const std::optional<fs::path>& contents,
                                                uint32_t options, CreateCompletion completion) {
    return job([this, basedOn, contents, options, completion = std::move(completion)](Progress& progress) {
        Made made;
        try {
            made = [&]() -> Made {
                if (!basedOn || junk(*basedOn)) throw skip();
                st->refresh();
                const std::string path = join(basedOn->parentItemIdentifier(), basedOn->filename());
                const bool folder = basedOn->contentType() == platform::folderContentType;
                if (auto existing = st->row(path)) {
                    const bool same = existing->isFolder() == folder;
                    // A folder meeting a folder is taken as the same one. A file is, only if the
                    // desktop said it may already exist, and then its contents are to be fetched;
                    // otherwise it goes up under a free name.
                    if (same && (folder || (options & platform::createMayAlreadyExist))) return {existing, !folder};
                }
                if (folder) {
                    Store::wire(shelf_).call("files", Wire::Object{{"action", "folder"}, {"path", path}});
                    return {st->wrote(path, true, 0, "")};
                }
                if (!contents) throw std::runtime_error("sem conteúdo para enviar");
                std::string candidate = path;
                for (int tries = 0; tries < nameTries; ++tries) {
                    platform::checkCancelled();
                    if (st->row(candidate)) {
                        // The refresh must come before `free`, which knows only the table. Names
                        // build on the last candidate, so a second clash turns "a 2.txt" into "a 2
                        // 2.txt".
                        st->refresh(true);
                        candidate = free(candidate, " 2");
                        continue;
                    }
                    auto sent = send(candidate, std::nullopt, *contents, progress);
                    if (!sent) {
                        st->refresh(true);
                        candidate = free(candidate, " 2");
                        continue;
                    }
                    // Recorded under the name that succeeded, which may differ from the one asked
                    // for; the returned item tells the desktop.
                    return {st->wrote(candidate, false, sent->size, sent->etag)};
                }
                throw APIError(0, unexpectedReply);
            }();
        } catch (...) {
            made.error = answer(std::current_exception());
        }
        completion(made.item, 0, made.fetch, made.error);
    });
}

// Renames or moves first and sends contents afterwards, so the bytes go to the new path. Changes
// to other fields send nothing and hand back the item as the table has it.
std::shared_ptr<Progress> HLVFinder::modifyItem(ItemRef item, const platform::ItemVersion& baseVersion,
                                                uint32_t changedFields, const std::optional<fs::path>& contents,
                                                CreateCompletion completion) {
    return job([this, item, baseVersion, changedFields, contents,
                completion = std::move(completion)](Progress& progress) {
        Made made;
        try {
            made = [&]() -> Made {
                if (!item) throw APIError(404, "");
                ItemRef cur = st->item(item->itemIdentifier());
                if (!rowOf(cur)) throw APIError(404, "");
                if (changedFields & (platform::fieldFilename | platform::fieldParentItemIdentifier)) {
                    if (item->parentItemIdentifier() == platform::trashContainerItemIdentifier)
                        throw ProviderError::cocoa(ProviderError::featureUnsupported);
                    const Row row = *rowOf(cur);
                    const std::string to = join(item->parentItemIdentifier(), item->filename());
                    // A flagged name or parent can still give the same path; then there is nothing
                    // to ask of the server.
                    if (to != row.path) {
                        Wire::Object body{{"action", "move"}, {"path", row.path}, {"to", to}, {"folder", row.folder}};
                        untilNothingLeft(Store::wire(shelf_).call("files", body), [&](const Wire::Object&) {
                            // `body` is shared by the rounds, so "go" stays set in all the
                            // repeats. Each round takes a new client and so reads the account
                            // hand-over again.
                            body["go"] = true;
                            return Store::wire(shelf_).call("files", body);
                        });
                        // Reached only when the server has nothing left to move. If the rounds run
                        // out, the table keeps the old paths until a refresh.
                        st->moved(row.path, to);
                    }
                    // Read again because `cur` still holds the old path, and the contents below
                    // are sent to the path of `cur`.
                    if (ItemRef again = st->item(item->itemIdentifier()); rowOf(again)) cur = again;
                }
                if (!(changedFields & platform::fieldContents) || !contents || !rowOf(cur)) return {cur};
                const Row row = *rowOf(cur);
                std::string base = baseVersion.content;
                // The JSON library refuses to write invalid UTF-8, so an undecodable base version
                // is replaced by the etag in the table.
                if (!platform::validUtf8(base)) base = row.etag;
                if (auto sent = send(row.path, base, *contents, progress)) {
                    auto written = st->wrote(row.path, false, sent->size, sent->etag);
                    return {written ? written : cur};
                }
                // Changed elsewhere: this version goes up beside it, under a name of its own (a
                // conflict again only moves it to the next free name).
                const std::string suffix = conflictSuffix(platform::clock().now());
                // Each try starts from the original path, so copies are numbered and suffixes do
                // not pile up. The refresh also brings the server's version of the original into
                // the table, which is what is handed back below.
                for (int tries = 0;; ++tries) {
                    if (tries == nameTries) throw APIError(0, unexpectedReply);
                    platform::checkCancelled();
                    st->refresh(true);
                    const std::string copy = free(row.path, suffix);
                    if (auto sent = send(copy, std::nullopt, *contents, progress)) {
                        st->wrote(copy, false, sent->size, sent->etag);
                        break;
                    }
                }
                auto now = st->item(item->itemIdentifier());
                if (!now) throw APIError(404, "");
                // The copy has an identifier of its own and is not part of this answer; the signal
                // lets the desktop find it.
                if (auto manager = platform::FileProviderManager::forDomain(shelf_, domain))
                    manager->signalWorkingSet();
                return {now, true};
            }();
        } catch (...) {
            made.error = answer(std::current_exception());
        }
        completion(made.item, 0, made.fetch, made.error);
    });
}

// An identifier the table does not hold counts as deleted already and completes without an error
// or a server call.
std::shared_ptr<Progress> HLVFinder::deleteItem(const ItemIdentifier& identifier, const platform::ItemVersion&,
                                                uint32_t options, ErrorCompletion completion) {
    return job([this, identifier, options, completion = std::move(completion)](Progress&) {
        std::optional<ProviderError> error;
        try {
            const ItemRef it = st->item(identifier);
            if (const Row* found = rowOf(it)) {
                const Row row = *found;
                // Judged by the table's children, before the server is asked, so a refused folder
                // is left whole.
                if (row.folder && !(options & platform::deleteRecursive) && !st->children(identifier).empty())
                    throw ProviderError::fileProvider(ProviderError::directoryNotEmpty);
                Wire::Object body{{"action", "delete"}, {"path", row.path}, {"folder", row.folder}};
                try {
                    // A negative "left" is done as 0 is: only work still left is asked for again.
                    untilNothingLeft(Store::wire(shelf_).call("files", body), [&](const Wire::Object& reply) {
                        // The next round returns the identifier of the latest reply; one from an
                        // earlier round must not linger when the latest has none.
                        if (auto id = reply.find("id"); id != reply.end()) {
                            body["id"] = *id;
                        } else {
                            body.erase("id");
                        }
                        return Store::wire(shelf_).call("files", body);
                    });
                } catch (const APIError& failed) {
                    // Already gone is the result wanted, in the first call or a later one, so the
                    // table still forgets the item.
                    if (failed.status != 404) throw;
                }
                st->removed(row.path);
            }
        } catch (...) {
            error = answer(std::current_exception());
        }
        completion(error);
    });
}

// Acts on the first identifier only. A folder is marked by a second list element, "pasta", after
// its path; any action other than the link one is sent as "site".
std::shared_ptr<Progress> HLVFinder::performAction(const std::string& actionIdentifier,
                                                   const std::vector<ItemIdentifier>& identifiers,
                                                   ErrorCompletion completion) {
    return job([this, actionIdentifier, identifiers, completion = std::move(completion)](Progress&) {
        std::optional<ProviderError> error;
        try {
            if (identifiers.empty()) throw APIError(404, "");
            const ItemRef it = st->item(identifiers.front());
            const Row* row = rowOf(it);
            if (!row) throw APIError(404, "");
            std::vector<std::string> paths{row->path};
            if (row->folder) paths.push_back("pasta");
            Pedido::send(actionIdentifier == linkAction ? "link" : "site", paths, true, shelf_);
        } catch (...) {
            error = oops(std::current_exception());
        }
        completion(error);
    });
}
