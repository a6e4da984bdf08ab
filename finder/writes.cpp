// The online drive's write side: new items, renames and moves, new contents with their conflict
// copies, deletions and the custom actions.
#include <sys/stat.h>
#include <syslog.h>
#include <utf8proc.h>

#include <ctime>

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

const Row* rowOf(const ItemRef& item) {
    auto* ours = dynamic_cast<const Item*>(item.get());
    return ours && ours->row() ? &*ours->row() : nullptr;
}

int64_t integerOr(const Wire::Object& reply, const char* key, int64_t otherwise) {
    auto found = reply.find(key);
    return found != reply.end() && found->is_number_integer() ? found->get<int64_t>() : otherwise;
}

bool isTrue(const Wire::Object& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

bool HLVFinder::junk(const platform::Item& item) {
    const std::string name = item.filename();
    return name.rfind(".", 0) == 0 || name.rfind("~$", 0) == 0 || item.contentType() == platform::symlinkContentType;
}

ProviderError HLVFinder::skip() {
    return ProviderError::fileProvider(ProviderError::excludedFromSync);
}

std::string HLVFinder::join(const ItemIdentifier& parent, const std::string& name) const {
    auto folder = st->path(parent);
    if (!folder) throw APIError(404, "");
    return platform::nfc(folder->empty() ? name : *folder + "/" + name);
}

std::string HLVFinder::free(const std::string& path, const std::string& suffix) const {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    std::string stem = path, ext;
    if (dot != std::string::npos && dot > start && dot + 1 < path.size()) {
        stem = path.substr(0, dot);
        ext = path.substr(dot);
    }
    for (int n = 1;; ++n) {
        std::string candidate = stem + suffix + (n == 1 ? "" : " " + std::to_string(n)) + ext;
        if (!st->row(candidate)) return candidate;
    }
}

std::string HLVFinder::conflictSuffix(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    struct tm local {};
    ::localtime_r(&seconds, &local);
    char text[32];
    size_t length = std::strftime(text, sizeof text, "%d-%m %H.%M", &local);
    return " (versão deste Mac " + std::string(text, length) + ")";
}

std::optional<HLVFinder::Sent> HLVFinder::send(const std::string& path, const std::optional<std::string>& etag,
                                               const fs::path& file, Progress& progress) const {
    Wire client = Store::wire(shelf_);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), file.string());
    const int64_t size = static_cast<int64_t>(info.st_size);
    Wire::Object entry{{"path", path}, {"size", size}};
    if (etag) entry["etag"] = *etag;
    Wire::Object reply =
        client.call("files", Wire::Object{{"action", "batch"}, {"files", Wire::Object::array({entry})}});
    auto files = reply.find("files");
    if (files == reply.end() || !files->is_array() || files->empty() || !(*files)[0].is_object())
        throw APIError(0, "Resposta inesperada do servidor.");
    const Wire::Object outcome = (*files)[0];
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
    Sent sent{size, ""};
    if (upload) {
        Wire::Object finished = client.call("files", Wire::Object{{"action", "finish"}, {"upload", *upload}});
        if (auto tag = finished.find("etag"); tag != finished.end() && tag->is_string()) sent.etag = *tag;
    }
    // The file is on the server now: a listing that fails only leaves the etag for the next one.
    try {
        Wire::Object listing = client.call("files?all=sync");
        auto all = listing.find("files");
        if (all != listing.end() && all->is_array()) {
            for (const auto& each : *all) {
                if (!each.is_object()) continue;
                auto at = each.find("path");
                if (at == each.end() || !at->is_string() || platform::nfc(at->get<std::string>()) != path) continue;
                auto tag = each.find("etag");
                sent.etag = tag != each.end() && tag->is_string() ? tag->get<std::string>() : "";
                break;
            }
        }
    } catch (const platform::Cancelled&) {
        throw;
    } catch (const std::exception& failed) {
        ::syslog(LOG_NOTICE, "online: %s", failed.what());
    }
    return sent;
}

std::shared_ptr<Progress> HLVFinder::createItem(ItemRef basedOn, uint32_t, const std::optional<fs::path>& contents,
                                                uint32_t options, CreateCompletion completion) {
    return job([this, basedOn, contents, options, completion = std::move(completion)](Progress& progress) {
        try {
            if (!basedOn || junk(*basedOn)) throw skip();
            st->refresh();
            const std::string path = join(basedOn->parentItemIdentifier(), basedOn->filename());
            const bool folder = basedOn->contentType() == platform::folderContentType;
            if (auto existing = st->row(path)) {
                const bool same = existing->isFolder() == folder;
                if (same && (folder || (options & platform::createMayAlreadyExist)))
                    return completion(existing, 0, !folder, std::nullopt);
            }
            if (folder) {
                Store::wire(shelf_).call("files", Wire::Object{{"action", "folder"}, {"path", path}});
                return completion(st->wrote(path, true, 0, ""), 0, false, std::nullopt);
            }
            if (!contents) throw std::runtime_error("sem conteúdo para enviar");
            std::string candidate = path;
            for (;;) {
                platform::checkCancelled();
                if (st->row(candidate)) {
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
                return completion(st->wrote(candidate, false, sent->size, sent->etag), 0, false, std::nullopt);
            }
        } catch (...) {
            completion(nullptr, 0, false, answer(std::current_exception()));
        }
    });
}

std::shared_ptr<Progress> HLVFinder::modifyItem(ItemRef item, const platform::ItemVersion& baseVersion,
                                                uint32_t changedFields, const std::optional<fs::path>& contents,
                                                CreateCompletion completion) {
    return job(
        [this, item, baseVersion, changedFields, contents, completion = std::move(completion)](Progress& progress) {
            try {
                if (!item) throw APIError(404, "");
                ItemRef cur = st->item(item->itemIdentifier());
                if (!rowOf(cur)) throw APIError(404, "");
                if (changedFields & (platform::fieldFilename | platform::fieldParentItemIdentifier)) {
                    if (item->parentItemIdentifier() == platform::trashContainerItemIdentifier)
                        throw ProviderError::cocoa(ProviderError::featureUnsupported);
                    const Row row = *rowOf(cur);
                    const std::string to = join(item->parentItemIdentifier(), item->filename());
                    if (to != row.path) {
                        Wire::Object body{{"action", "move"}, {"path", row.path}, {"to", to}, {"folder", row.folder}};
                        Wire::Object reply = Store::wire(shelf_).call("files", body);
                        while (integerOr(reply, "left", 0) > 0) {
                            body["go"] = true;
                            reply = Store::wire(shelf_).call("files", body);
                        }
                        st->moved(row.path, to);
                    }
                    if (ItemRef again = st->item(item->itemIdentifier()); rowOf(again)) cur = again;
                }
                if (!(changedFields & platform::fieldContents) || !contents || !rowOf(cur))
                    return completion(cur, 0, false, std::nullopt);
                const Row row = *rowOf(cur);
                std::string base = baseVersion.content;
                if (!platform::validUtf8(base)) base = row.etag;
                if (auto sent = send(row.path, base, *contents, progress)) {
                    auto written = st->wrote(row.path, false, sent->size, sent->etag);
                    return completion(written ? written : cur, 0, false, std::nullopt);
                }
                // Changed elsewhere: this version goes up beside it, under a name of its own, until
                // it is there (a conflict again only moves it to the next free name).
                const std::string suffix = conflictSuffix(platform::clock().now());
                for (;;) {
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
                if (auto manager = platform::FileProviderManager::forDomain(shelf_, domain))
                    manager->signalWorkingSet();
                completion(now, 0, true, std::nullopt);
            } catch (...) {
                completion(nullptr, 0, false, answer(std::current_exception()));
            }
        });
}

std::shared_ptr<Progress> HLVFinder::deleteItem(const ItemIdentifier& identifier, const platform::ItemVersion&,
                                                uint32_t options, ErrorCompletion completion) {
    return job([this, identifier, options, completion = std::move(completion)](Progress&) {
        try {
            const ItemRef it = st->item(identifier);
            const Row* found = rowOf(it);
            if (!found) return completion(std::nullopt);
            const Row row = *found;
            if (row.folder && !(options & platform::deleteRecursive) && !st->children(identifier).empty())
                throw ProviderError::fileProvider(ProviderError::directoryNotEmpty);
            Wire::Object body{{"action", "delete"}, {"path", row.path}, {"folder", row.folder}};
            try {
                Wire::Object reply = Store::wire(shelf_).call("files", body);
                while (integerOr(reply, "left", 0) != 0) {
                    if (auto id = reply.find("id"); id != reply.end()) {
                        body["id"] = *id;
                    } else {
                        body.erase("id");
                    }
                    reply = Store::wire(shelf_).call("files", body);
                }
            } catch (const APIError& failed) {
                if (failed.status != 404) throw;
            }
            st->removed(row.path);
            completion(std::nullopt);
        } catch (...) {
            completion(answer(std::current_exception()));
        }
    });
}

std::shared_ptr<Progress> HLVFinder::performAction(const std::string& actionIdentifier,
                                                   const std::vector<ItemIdentifier>& identifiers,
                                                   ErrorCompletion completion) {
    return job([this, actionIdentifier, identifiers, completion = std::move(completion)](Progress&) {
        try {
            if (identifiers.empty()) throw APIError(404, "");
            const ItemRef it = st->item(identifiers.front());
            const Row* row = rowOf(it);
            if (!row) throw APIError(404, "");
            std::vector<std::string> paths{row->path};
            if (row->folder) paths.push_back("pasta");
            Pedido::send(actionIdentifier == linkAction ? "link" : "site", paths, true, shelf_);
            completion(std::nullopt);
        } catch (...) {
            completion(oops(std::current_exception()));
        }
    });
}
