/*
 * Answers requests about one domain's drive: looks up items, hands out container enumerators and
 * downloads file contents. Lookups and downloads run as tasks through job(), which returns a
 * progress at once while the body calls the completion later from its own thread. Those bodies
 * capture shared pointers to the store and the table of busy partial files instead of the object
 * itself. A download takes the row from the store, holds the partial file named after its version,
 * fetches into it and renames it on success. Failures caught on the way become desktop errors
 * through oops().
 */
#include "finder/hlv_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include "finder/item.h"
#include "finder/lister.h"
#include "platform/fs/fs.h"
#include "platform/task/task.h"
#include "shared/api_error.h"

namespace fs = std::filesystem;
using platform::ItemIdentifier;
using platform::Progress;
using platform::ProviderError;

namespace {

// 604800 seconds are 7 days, measured by purge() from an entry's last modification.
constexpr auto keptFor = std::chrono::seconds(604800);

std::chrono::system_clock::time_point timeOf(const struct timespec& time) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// Holds one partial file for the life of a download.
class PartialHold {
public:
    // The template lets this class accept HLVFinder's private Partials without naming it. The
    // release keeps a reference, so the Partials must outlive the hold; fetchContents sees to that
    // by capturing the shared pointer.
    template <class Partials>
    PartialHold(Partials& partials, std::string name)
        : release_([&partials, name] {
              std::lock_guard lock(partials.mutex);
              partials.busy.erase(name);
              // Requests for different names wait on the same condition, so waking just one could
              // wake the wrong one and leave the right one asleep.
              partials.freed.notify_all();
          }) {
        std::unique_lock lock(partials.mutex);
        // The wait gives false only when the task is cancelled while the name is still busy.
        // Throwing here, before the insert, means the destructor never runs, so the name stays
        // with the request that holds it.
        bool free = partials.freed.wait(lock, platform::currentToken(), [&] { return !partials.busy.count(name); });
        if (!free) throw platform::Cancelled();
        partials.busy.insert(name);
    }
    ~PartialHold() { release_(); }
    PartialHold(const PartialHold&) = delete;
    PartialHold& operator=(const PartialHold&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace

// Rethrows the stored exception to sort it by type. Statuses 401, 404 and 413 have their own
// errors and must be matched before the general 4xx test: a 403 becomes fileWriteNoPermission with
// the server's message, while a 500 or an unknown exception becomes serverUnreachable.
ProviderError oops(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::Cancelled&) {
        return ProviderError::cocoa(ProviderError::userCancelled);
    } catch (const APIError& api) {
        switch (api.status) {
            case 401:
                return ProviderError::fileProvider(ProviderError::notAuthenticated);
            case 404:
                return ProviderError::fileProvider(ProviderError::noSuchItem);
            case 413:
                // The server's words travel with it: they are what the user is told.
                return ProviderError(ProviderError::fileProviderDomain, ProviderError::insufficientQuota, api.message);
            default:
                if (api.status >= 400 && api.status <= 499)
                    return ProviderError::cocoa(ProviderError::fileWriteNoPermission, api.message);
                return ProviderError::fileProvider(ProviderError::serverUnreachable);
        }
    } catch (...) {
        return ProviderError::fileProvider(ProviderError::serverUnreachable);
    }
}

// The order matters: the domain parameter is already moved from when the Store is made, hence
// this->domain, and `shelf` is copied for the Store before it is moved into shelf_, which purge()
// reads.
HLVFinder::HLVFinder(platform::FileProviderDomain domain, fs::path shelf)
    : domain(std::move(domain)), st(std::make_shared<Store>(this->domain.identifier, shelf)), shelf_(std::move(shelf)) {
    purge();
}

HLVFinder::~HLVFinder() {
    // Runs while the members still exist. Listers share the same Jobs, so their tasks are
    // cancelled and waited for here too.
    jobs_->cancelAndWait();
}

void HLVFinder::purge() {
    const auto cut = platform::clock().now() - keptFor;
    const fs::path folder = shelf_ / "baixando";
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    // Names are gathered first and removed after the listing is closed, so the folder does not
    // change while it is being read.
    std::vector<std::string> old;
    while (struct dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // A date that cannot be read counts as now: the entry stays.
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // An empty partial file holds nothing to resume: what a process stopped between making
        // it and its first byte (or an empty file's delivery) left.
        bool empty = S_ISREG(info.st_mode) && info.st_size == 0 && name.size() > 5 &&
                     name.compare(name.size() - 5, 5, ".part") == 0;
        // With a cut 7 days back, a partial last written yesterday stays to be resumed and one
        // last written 8 days ago goes.
        if (empty || timeOf(info.st_mtim) < cut) old.push_back(std::move(name));
    }
    ::closedir(listing);
    for (const auto& name : old) {
        std::error_code ignored;
        // A removal that fails is ignored: the entry stays for the next construction to try again.
        fs::remove_all(folder / name, ignored);
    }
}

void HLVFinder::invalidate() {}

// The body must call its completion itself, since Jobs swallows whatever escapes it. The
// cancellation handler is set before the progress is returned, so the caller never gets one that
// cannot stop its task.
std::shared_ptr<Progress> HLVFinder::job(std::function<void(Progress&)> body) {
    auto progress = std::make_shared<Progress>(1000);
    // The task holds the progress, the progress only a way to stop the task.
    auto source = jobs_->run([progress, body = std::move(body)] { body(*progress); });
    progress->setCancellationHandler([source]() mutable { source.request_stop(); });
    return progress;
}

// Looks in the table first and refreshes only on a miss, so a known item costs no listing. Each
// path calls the completion once.
std::shared_ptr<Progress> HLVFinder::item(const ItemIdentifier& identifier, ItemCompletion completion) {
    return job([st = st, identifier, completion = std::move(completion)](Progress&) {
        if (auto found = st->item(identifier)) return completion(found, std::nullopt);
        try {
            st->refresh();
        } catch (...) {
        }
        if (auto found = st->item(identifier)) return completion(found, std::nullopt);
        completion(nullptr, ProviderError::fileProvider(ProviderError::noSuchItem));
    });
}

std::shared_ptr<platform::Enumerator> HLVFinder::enumerator(const ItemIdentifier& container) {
    // The refusal is thrown to the caller directly, as there is no completion here to carry it.
    if (container == platform::trashContainerItemIdentifier)
        throw ProviderError::cocoa(ProviderError::featureUnsupported);
    return std::make_shared<Lister>(container, st, jobs_);
}

// Walks the etag as UTF-8 and keeps only letters and numbers of any script, so quotes, dashes and
// slashes in it never reach the file name. Identifier "x7" with etag "ab-12" gives "x7-ab12.part".
std::string HLVFinder::partialName(const std::string& identifier, const std::string& etag) {
    std::string tag;
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(etag.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(etag.size());
    while (left > 0) {
        utf8proc_int32_t codepoint;
        utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &codepoint);
        // A negative count marks invalid UTF-8. Skipping a single byte keeps the loop moving and
        // lets it pick up at the next valid character.
        if (used < 0) {
            ++bytes;
            --left;
            continue;
        }
        switch (utf8proc_category(codepoint)) {
            case UTF8PROC_CATEGORY_LU:
            case UTF8PROC_CATEGORY_LL:
            case UTF8PROC_CATEGORY_LT:
            case UTF8PROC_CATEGORY_LM:
            case UTF8PROC_CATEGORY_LO:
            case UTF8PROC_CATEGORY_ND:
            case UTF8PROC_CATEGORY_NL:
            case UTF8PROC_CATEGORY_NO:
                tag.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(used));
                break;
            default:
                break;
        }
        bytes += used;
        left -= used;
    }
    return identifier + "-" + tag + ".part";
}

std::shared_ptr<Progress> HLVFinder::fetchContents(const ItemIdentifier& identifier,
                                                   const std::optional<platform::ItemVersion>&,
                                                   FetchCompletion completion) {
    return job([st = st, shelf = shelf_, partials = partials_, identifier,
                completion = std::move(completion)](Progress& progress) {
        std::optional<fs::path> contents;
        platform::ItemRef fetched;
        std::optional<ProviderError> error;
        try {
            auto found = std::dynamic_pointer_cast<const Item>(st->item(identifier));
            // A missing item or a folder is raised as a 404, so it takes the same path as a file
            // the server no longer has: a refresh, then noSuchItem.
            if (!found || found->isDir()) throw APIError(404, "");
            const Row row = *found->row();
            Wire client = Store::wire(shelf);
            const std::string name = partialName(identifier, row.etag);
            const fs::path partial = shelf / "baixando" / name;
            // Held until the try block ends, after the rename, so no other request for this
            // version writes to the partial file meanwhile.
            PartialHold hold(*partials, name);
            progress.setFile(partial);
            // Each address comes with the token the hand-over holds then: a download that outlives
            // its token (a new sign-in, a restarted server) goes on with the current one.
            auto link = [&] {
                auto reply = Store::wire(shelf).call("files", Wire::Object{{"action", "download"}, {"path", row.path}});
                auto url = reply.find("url");
                return url != reply.end() && url->is_string() ? url->get<std::string>() : std::string();
            };
            client.fetch(partial, row.size, link, [&](double fraction) {
                // Half a download shows 495 of the 1000 units and a whole one 990; the last 10 are
                // not claimed while the rename is still to come.
                progress.setCompletedUnitCount(static_cast<int64_t>(fraction * 990));
            });
            // A fresh name in the same folder keeps the rename within one file system and frees
            // the partial name, so a later download of this version cannot touch the file handed
            // over.
            const fs::path finished = shelf / "baixando" / platform::uuidText();
            fs::rename(partial, finished);
            contents = finished;
            fetched = found;
        } catch (...) {
            // Kept before the refresh below, whose own failure must not replace the error that is
            // reported. A 404 suggests the table is behind the server, hence the refresh before
            // answering.
            auto failure = std::current_exception();
            try {
                std::rethrow_exception(failure);
            } catch (const APIError& api) {
                if (api.status == 404) {
                    try {
                        st->refresh(true);
                    } catch (...) {
                    }
                }
            } catch (...) {
            }
            error = oops(failure);
        }
        // Outside the try block, so an exception from the completion cannot lead to a second
        // answer; the hold is already released by now.
        completion(contents, fetched, error);
    });
}
