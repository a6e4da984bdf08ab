/*
 * Turns provider errors into errno values and text, carries the progress and cancellation of a
 * running request, and answers the optional change requests of an extension with
 * featureUnsupported. In Progress one mutex guards both callbacks and the file, while the count
 * and the cancelled flag are atomics. Callbacks are taken out under the mutex and run after it is
 * released, on the thread that caused them.
 */
#include "platform/fileprovider/provider.h"

#include <cerrno>

namespace platform {

int ProviderError::errnoValue() const {
    // The domain is compared first because a code has meaning only within its domain. Codes
    // without a case of their own, such as serverUnreachable, end as EIO.
    if (domain == fileProviderDomain) {
        switch (code) {
            case notAuthenticated:
                return EACCES;
            case noSuchItem:
                return ENOENT;
            case insufficientQuota:
                return EDQUOT;
            case directoryNotEmpty:
                return ENOTEMPTY;
            default:
                return EIO;
        }
    }
    if (domain == cocoaDomain) {
        switch (code) {
            case fileWriteNoPermission:
                return EACCES;
            case userCancelled:
                return EINTR;
            case featureUnsupported:
                return ENOTSUP;
            default:
                return EIO;
        }
    }
    return EIO;
}

const char* ProviderError::what() const noexcept {
    if (!message.empty()) return message.c_str();
    try {
        // Built on the first call and kept in the object, so the returned pointer stays valid
        // after the call. A cocoa error with code 3328 and no message reads "NSCocoaErrorDomain
        // 3328". Building the string can throw, which must not leave a noexcept function, hence
        // the fixed text below.
        if (described_.empty()) described_ = domain + " " + std::to_string(code);
        return described_.c_str();
    } catch (...) {
        return "ProviderError";
    }
}

// ---- Progress

void Progress::setCompletedUnitCount(int64_t count) {
    // Transfers set the count on every piece that arrives; the observer hears only changes.
    if (completed_.exchange(count) != count) notify();
}

void Progress::setCancellationHandler(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        // Tested under the mutex that cancel() holds while it sets the flag, so a handler is
        // either stored in time for cancel() to take it or run below, never lost between the two.
        if (!cancelled_.load()) {
            cancellation_ = std::move(handler);
            return;
        }
    }
    // Cancelled before the request could say how to stop: it stops now.
    if (handler) handler();
}

void Progress::cancel() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // The exchange lets only the first cancel past; later ones return without running
        // anything.
        if (cancelled_.exchange(true)) return;
        handler = std::move(cancellation_);
        cancellation_ = nullptr;
    }
    // Run without the mutex, which is not recursive: a handler that calls setFile() or file()
    // would otherwise deadlock.
    if (handler) handler();
}

void Progress::setFile(const std::filesystem::path& file) {
    {
        std::lock_guard lock(mutex_);
        file_ = file;
    }
    notify();
}

std::optional<std::filesystem::path> Progress::file() const {
    std::lock_guard lock(mutex_);
    return file_;
}

void Progress::setObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void Progress::notify() {
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the observer can call file() or setObserver() itself. One replaced at
        // this moment may still get this call.
        observer = observer_;
    }
    if (observer) observer();
}

// ---- The requests an extension may leave out

namespace {

std::shared_ptr<Progress> unsupported(const std::function<void()>& answer) {
    auto progress = std::make_shared<Progress>();
    // The completion runs before the caller has received the progress, which stays at 0 completed
    // units. Because the answer is not kept, the lambdas below may capture their completion by
    // reference.
    answer();
    return progress;
}

}  // namespace

std::shared_ptr<Progress> ReplicatedExtension::createItem(ItemRef, uint32_t,
                                                          const std::optional<std::filesystem::path>&, uint32_t,
                                                          CreateCompletion completion) {
    return unsupported([&] { completion(nullptr, 0, false, ProviderError::cocoa(ProviderError::featureUnsupported)); });
}

std::shared_ptr<Progress> ReplicatedExtension::modifyItem(ItemRef, const ItemVersion&, uint32_t,
                                                          const std::optional<std::filesystem::path>&,
                                                          CreateCompletion completion) {
    return unsupported([&] { completion(nullptr, 0, false, ProviderError::cocoa(ProviderError::featureUnsupported)); });
}

std::shared_ptr<Progress> ReplicatedExtension::deleteItem(const ItemIdentifier&, const ItemVersion&, uint32_t,
                                                          ErrorCompletion completion) {
    return unsupported([&] { completion(ProviderError::cocoa(ProviderError::featureUnsupported)); });
}

std::shared_ptr<Progress> ReplicatedExtension::performAction(const std::string&, const std::vector<ItemIdentifier>&,
                                                             ErrorCompletion completion) {
    return unsupported([&] { completion(ProviderError::cocoa(ProviderError::featureUnsupported)); });
}

}  // namespace platform
