/*
 * Checks the server for a newer release and replaces the running app with it. check fetches the
 * manifest in a task and hands the parsed release to handle on the main thread, which compares
 * versions, tests the signature and stores the release in found. install passes a copy of found to
 * swap in another task, which downloads, checks, unpacks and exchanges the app folder. Back on the
 * main thread, the process ends through relaunch, or the failure line goes into message. found,
 * busy and message change on the main thread only.
 */
#include "main/app/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "platform/bundle/bundle.h"
#include "platform/bundle/signature.h"
#include "platform/fs/fs.h"
#include "platform/fs/temporary_folder.h"
#include "platform/process/process.h"
#include "platform/task/task.h"
#include "shared/api_error.h"
#include "shared/session.h"

namespace fs = std::filesystem;

#ifndef HLV_RELEASE_KEY
#define HLV_RELEASE_KEY ""
#endif

std::string Updater::publicKey = HLV_RELEASE_KEY;

namespace {

constexpr const char* unreachable = "Não consegui falar com o servidor agora.";
// One line for the three refusals made before the download: a signature that fails, a version that
// is not newer and an address that cannot be used.
constexpr const char* unsigned_ = "Atualização sem assinatura válida.";
constexpr const char* mismatch = "O arquivo baixado não confere. Nada foi alterado.";
constexpr const char* badPackage = "Pacote inválido. Nada foi alterado.";

// The system's URL session as the updater uses it: no token, none of the account's network
// choices, a minute of silence at most.
platform::HTTPRequest plainGet(const std::string& address) {
    platform::HTTPRequest request;
    request.url = address;
    request.timeout = 60;
    return request;
}

// `reference` resolved against the server address, as a browser would: absolute addresses
// stand by themselves.
std::optional<std::string> resolve(const std::string& reference, const std::string& base) {
    if (reference.find("://") != std::string::npos && reference.find("://") < reference.find_first_of("/?#")) {
        return reference;
    }
    size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    // The search starts after the "://", whose own slashes would otherwise pass for the start of
    // the path.
    size_t pathStart = base.find('/', schemeEnd + 3);
    std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    // A reference starting with two slashes names its own host and borrows just the scheme, colon
    // included.
    if (reference.rfind("//", 0) == 0) return base.substr(0, schemeEnd + 1) + reference;
    if (reference.rfind("/", 0) == 0) return origin + reference;
    // A relative name replaces what follows the last slash of the base: with a base path of
    // /app/v, "a.zip" becomes /app/a.zip. A base without a path is handled apart, since its last
    // slash is the one in "://".
    std::string folder = pathStart == std::string::npos ? origin + "/" : base.substr(0, base.rfind('/') + 1);
    return folder + reference;
}

bool stringKey(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string();
}

}  // namespace

// ---- The manifest

std::optional<Updater::Release> Updater::Release::fromManifest(const std::string& body) {
    // With exceptions off, broken JSON comes back as a discarded value, which is not an object and
    // so fails the next test.
    auto object = nlohmann::json::parse(body, nullptr, false);
    if (!object.is_object() || object.empty()) return std::nullopt;
    for (const char* key : {"version", "url", "sha256", "sig"}) {
        if (!stringKey(object, key)) return std::nullopt;
    }
    auto size = object.find("size");
    if (size == object.end() || !size->is_number()) return std::nullopt;
    Release release;
    if (size->is_number_float()) {
        // A fraction is cut off, so 1048576.0 and 1048576.9 both give 1048576. The limit sits just
        // below 2^63, about 9.223e18, because converting a double beyond the range of int64_t is
        // undefined.
        double value = size->get<double>();
        // Read as an integer; a number no integer can hold is as unusable as a missing one.
        if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return std::nullopt;
        release.size = static_cast<int64_t>(value);
    } else if (size->is_number_unsigned() && size->get<uint64_t>() > uint64_t(INT64_MAX)) {
        return std::nullopt;
    } else {
        release.size = size->get<int64_t>();
    }
    release.version = object["version"].get<std::string>();
    release.url = object["url"].get<std::string>();
    release.sha256 = object["sha256"].get<std::string>();
    release.sig = object["sig"].get<std::string>();
    // The notes are optional: missing or of another type, they stay empty and handle shows a
    // standard text instead.
    if (stringKey(object, "notes")) release.notes = object["notes"].get<std::string>();
    return release;
}

// The text must match what was signed byte for byte, so neither the order, the line feeds nor the
// plain decimal size may change. Version 2.1 with size 1048576 gives "2.1", the hash and "1048576"
// on three lines, with no line feed at the end.
std::string Updater::Release::signedMessage() const {
    char digits[24];
    // to_chars ignores the locale, so no grouping marks can slip into the signed text. It writes
    // no terminator, hence the end pointer; 24 characters hold any int64_t with its sign.
    auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
    return version + "\n" + sha256 + "\n" + std::string(digits, end);
}

// ---- Versions and signatures

bool Updater::newer(const std::string& a, const std::string& b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Whole digit runs by value: leading zeros count for nothing.
            size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            // The last digit of a run is kept even when it is a zero, so "0" and "00" both compare
            // as "0".
            size_t startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order as text. Nothing is converted to an integer, so a long build number cannot
            // overflow.
            size_t lengthA = endA - startA, lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA > lengthB;
            int order = a.compare(startA, lengthA, b, startB, lengthB);
            if (order != 0) return order > 0;
            i = endA;
            j = endB;
            continue;
        }
        // UTF-8 bytes sort as their code points do.
        auto byteA = static_cast<unsigned char>(a[i]), byteB = static_cast<unsigned char>(b[j]);
        if (byteA != byteB) return byteA > byteB;
        ++i;
        ++j;
    }
    // A text that goes on where an equal one ends is the newer.
    return i < a.size() && j >= b.size();
}

bool Updater::verify(const Release& release) {
    // The key must decode to exactly 32 bytes, or no release passes. Text that is not base64, in
    // the key or in the signature, counts as a failed check and not as an error.
    auto key = platform::base64Decode(publicKey);
    if (!key || key->size() != 32) return false;
    auto signature = platform::base64Decode(release.sig);
    if (!signature) return false;
    return platform::ed25519Valid(*key, release.signedMessage(), *signature);
}

// ---- The check

void Updater::start() {
    // shared_from_this needs the updater to be owned by a shared_ptr already, so this cannot be
    // called from a constructor. The 14400 seconds are the four hours; the first of those checks
    // comes long after the one at 15 seconds.
    schedule_ = platform::Timer::every<Updater>(14400, shared_from_this(), [](Updater& updater) { updater.check(); });
    platform::after<Updater>(15, shared_from_this(), [](Updater& updater) { updater.check(); });
}

void Updater::check(bool manual, std::function<void(const std::string&)> done) {
    // The task holds the updater weakly, so a slow server does not keep it alive. If it is gone
    // when the answer comes, `done` is not called.
    std::weak_ptr<Updater> weak = weak_from_this();
    std::string address = Account::server() + "/download/latest.json";
    platform::detach([weak, address, manual, done = std::move(done)] {
        std::optional<Release> release;
        try {
            // Whatever the status: a body that is a manifest is one.
            platform::HTTPReply reply = platform::Session{}.send(plainGet(address));
            // A body that does not parse leaves `release` empty, just as a failed request does, so
            // handle reports both with the same line.
            release = Release::fromManifest(reply.body);
        } catch (const std::exception&) {
            // No answer is as good as no manifest.
        }
        platform::onMain([weak, release, manual, done] {
            if (auto updater = weak.lock()) updater->handle(release, manual, done);
        });
    });
}

void Updater::handle(const std::optional<Release>& release, bool manual,
                     const std::function<void(const std::string&)>& done) {
    auto report = [&done](const std::string& line) {
        if (done) done(line);
    };
    if (!release) return report(unreachable);
    // The version is compared first: a release that is not newer clears `found` without its
    // signature being looked at. A check that got no manifest has returned before this and leaves
    // `found` as it was.
    if (!newer(release->version, appVersion())) {
        found.reset();
        return report("Você já está na versão mais nova (" + appVersion() + ").");
    }
    if (!verify(*release)) return report("A atualização encontrada não tem assinatura válida e foi ignorada.");
    found = *release;
    auto owner = app.lock();
    if (owner) owner->redrawCloud();
    report("Versão " + release->version + " disponível.");
    bool automatic = Prefs::on("autoUpdate");
    // The same release turns up again at each later check, so the activity entry and the
    // notification are made once per version. The redraw and the report above happen every time.
    if (notified_ != release->version) {
        notified_ = release->version;
        if (owner) {
            owner->cloud->activity.add(
                "arrow.down.app", "Atualização " + release->version + " disponível",
                release->notes.empty() ? "Abra o HALVORA e clique em Atualizar" : release->notes);
            // With "autoUpdate" on, the notification asking for a click is left out; the activity
            // entry is still made.
            if (!automatic) {
                owner->notify("Atualização " + release->version + " disponível",
                              "Clique no ícone do HALVORA e em Atualizar.", "nUpdate");
            }
        }
    }
    // Outside the once-per-version block, so an install declined during a copy gets another chance
    // at the next scheduled check.
    if (automatic && !manual) install();
}

// ---- The install

void Updater::redraw() {
    if (auto owner = app.lock()) owner->redrawCloud();
}

void Updater::install() {
    auto owner = app.lock();
    // `busy` is set further down, before the task starts and on this same thread, so a second call
    // cannot begin another install.
    if (!found || busy || !owner) return;
    Look look = owner->model->look;
    if (look == Look::copying || look == Look::verifying || look == Look::starting) {
        // Nothing is queued: the next call (the user's, or the next scheduled check) tries again.
        message = "Atualizo assim que a cópia terminar.";
        redraw();
        return;
    }
    busy = true;
    message = "Baixando a versão " + found->version + "…";
    redraw();
    std::weak_ptr<Updater> weak = weak_from_this();
    // The task works on its own copy of the release, since a later check may replace or clear
    // `found` meanwhile.
    platform::detach([weak, release = *found] {
        std::optional<std::string> failure;
        // Found before the swap: afterwards this process runs a program that is gone.
        std::optional<fs::path> bundle = platform::runningBundle();
        try {
            auto updater = weak.lock();
            // With the updater gone nothing has been touched yet, so the task just ends. Otherwise
            // the lock keeps it alive while swap runs.
            if (!updater) return;
            if (!bundle) {
                throw std::runtime_error("o programa em execução não está numa pasta de app (" +
                                         std::string("Contents/bin com Contents/Info.plist") + ")");
            }
            updater->swap(release, *bundle);
        } catch (const APIError& error) {
            // These errors already carry the line meant for the user and are shown as they are;
            // the general handler below puts a lead-in before the system's text.
            failure = error.message;
        } catch (const platform::Cancelled&) {
            return;
        } catch (const std::exception& error) {
            failure = std::string("Não consegui atualizar: ") + error.what();
        }
        platform::onMain([weak, failure, bundle] {
            // Comes before the weak pointer is tried: the folder has been exchanged, so the
            // restart must follow even if the updater is gone. relaunch does not return, which
            // leaves the lines below to the failure case.
            if (!failure) relaunch(*bundle);
            auto updater = weak.lock();
            if (!updater) return;
            updater->busy = false;
            updater->message = failure;
            updater->redraw();
        });
    });
}

void Updater::swap(const Release& release, const fs::path& target) {
    std::optional<std::string> address = resolve(release.url, Account::server());
    if (address && platform::checkAddress(*address) != platform::AddressCheck::Valid) address.reset();
    // Signature and version are tested again here because swap can be called directly, and
    // everything after this line relies on release.sha256 being the signed value.
    if (!verify(release) || !newer(release.version, appVersion()) || !address) throw APIError(0, unsigned_);

    // The update folder, in the app's private temporary folder; it goes at the end either way.
    fs::path holder = temporaryFolder ? *temporaryFolder : platform::privateTemporaryFolder();
    fs::path folder = holder / ("hlv-update-" + platform::uuidText());
    // Declared before the folder is made, so each way out, a throw included, removes it. The error
    // code keeps remove_all from throwing out of the destructor.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{folder};
    fs::create_directories(folder);

    // Straight to a file, never whole in memory; the status is not looked at: the hash decides.
    fs::path download = folder / "download";
    {
        int handle = ::open(download.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (handle < 0) throw std::system_error(errno, std::generic_category(), download.string());
        struct Closer {
            int handle;
            ~Closer() { ::close(handle); }
        } closer{handle};
        platform::Receiver receiver;
        receiver.reply = [](int, const platform::Headers&) {};
        // write may take fewer bytes than asked, so the loop goes on from where it stopped: of
        // 16384 bytes with 4096 written, 12288 remain. A signal before any byte is written only
        // repeats the call.
        receiver.data = [handle, &download](const char* data, size_t size) {
            while (size > 0) {
                ssize_t written = ::write(handle, data, size);
                if (written < 0) {
                    if (errno == EINTR) continue;
                    throw std::system_error(errno, std::generic_category(), download.string());
                }
                data += written;
                size -= static_cast<size_t>(written);
            }
        };
        platform::Session{}.send(plainGet(*address), &receiver);
    }
    fs::path zip = folder / "app.zip";
    // The inner block has ended, so the file is closed before it is renamed and hashed.
    fs::rename(download, zip);
    // The hash is part of the signed text, so this comparison ties the bytes on disk to the signed
    // release, whatever address they came from. It must come before unpacking. The comparison is
    // by text, so the letter case counts.
    if (sha(zip) != release.sha256) throw APIError(0, mismatch);

    std::weak_ptr<Updater> weak = weak_from_this();
    platform::onMain([weak] {
        if (auto updater = weak.lock()) {
            updater->message = "Instalando…";
            updater->redraw();
        }
    });

    fs::path unpacked = folder / "x";
    fs::create_directory(unpacked);
    try {
        platform::unpackZip(zip, unpacked);
    } catch (const platform::UnpackRefused&) {
        throw APIError(0, badPackage);
    }
    // The first ".app" folder the listing gives.
    std::optional<fs::path> bundle;
    for (const auto& entry : fs::directory_iterator(unpacked)) {
        std::string name = entry.path().filename().string();
        // The name must be longer than the suffix, so an entry called just ".app" does not count.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) {
            bundle = entry.path();
            break;
        }
    }
    if (!bundle) throw APIError(0, badPackage);
    auto info = platform::readPropertyList(*bundle / "Contents" / "Info.plist");
    // The package must name this app and the very version that was signed. Otherwise a wrongly
    // built package would be installed and then be offered the same update again.
    if (!info || (*info)["CFBundleIdentifier"] != identifier ||
        (*info)["CFBundleShortVersionString"] != release.version) {
        throw APIError(0, badPackage);
    }
    try {
        // The first step that touches the installed app: every check comes before it, so a refusal
        // above leaves `target` as it was.
        platform::replaceFolder(target, *bundle);
    } catch (const std::exception&) {
        throw APIError(0, "Sem permissão para trocar o app em " + target.parent_path().string() + ".");
    }
}

std::string Updater::sha(const fs::path& file) {
    return platform::sha256File(file, 4 << 20);
}

// ---- The restart

namespace {

[[noreturn]] void restart(const fs::path& program) {
    // Every change of the settings store is written through at once (Defaults::set syncs), so
    // nothing waits to be flushed here. _exit: no destructor or task may hold the process past
    // the shell's second, or the new copy would find this one at its single-instance check.
    // The private temporary folder goes as a normal exit would take it.
    try {
        std::error_code ignored;
        fs::remove_all(platform::privateTemporaryFolder(), ignored);
    } catch (const std::exception&) {
        // None could be made: nothing to remove.
    }
    const char* label = std::getenv("XPC_SERVICE_NAME");
    // Started by the launch agent, the process exits with a nonzero status and leaves the next
    // start to launchd; spawning a copy here too could bring up two.
    if (label && std::string(label) == App::agentLabel) ::_exit(75);
    // The path travels as $0, never inside the script.
    platform::spawnDetached({"/bin/sh", "-c", "sleep 1; exec \"$0\"", program.string()});
    ::_exit(0);
}

}  // namespace

void Updater::relaunch() {
    if (auto bundle = platform::runningBundle()) restart(*bundle / "Contents" / "bin" / "HalvoraCloud");
    // Outside an app folder the running program itself is started again, or its bare name if even
    // that path is unknown.
    restart(platform::runningExecutable().value_or(fs::path("HalvoraCloud")));
}

void Updater::relaunch(const fs::path& bundle) {
    restart(bundle / "Contents" / "bin" / "HalvoraCloud");
}
