#include "finder/store.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "finder/item.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "platform/task/task.h"

namespace fs = std::filesystem;
using nlohmann::json;
using platform::ItemIdentifier;
using platform::ItemRef;
using platform::SyncAnchor;

namespace {

constexpr auto throttle = std::chrono::seconds(4);
// The least time between two writes of the state file: a table of 10,000 items is over a
// megabyte, and a folder copied in changes it once per file.
constexpr auto saveEvery = std::chrono::seconds(1);
constexpr size_t goneLimit = 5000;

std::string parentPath(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether `path` is `top` or lies inside it.
bool under(const std::string& path, const std::string& top) {
    return path == top ||
           (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

double nowMs() {
    auto since1970 = platform::clock().now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(since1970).count();
}

// ---- The state file

std::optional<Row> rowFrom(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto path = value.find("path");
    auto folder = value.find("folder");
    auto size = value.find("size");
    auto etag = value.find("etag");
    auto t = value.find("t");
    auto gen = value.find("gen");
    if (path == value.end() || !path->is_string() || folder == value.end() || !folder->is_boolean() ||
        size == value.end() || !size->is_number_integer() || etag == value.end() || !etag->is_string() ||
        t == value.end() || !t->is_number() || gen == value.end() || !gen->is_number_integer()) {
        return std::nullopt;
    }
    return Row{path->get<std::string>(), folder->get<bool>(), size->get<int64_t>(),
               etag->get<std::string>(), t->get<double>(),    gen->get<int64_t>()};
}

std::optional<Store::State> stateFrom(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto epoch = value.find("epoch");
    auto gen = value.find("gen");
    auto rows = value.find("rows");
    auto gone = value.find("gone");
    if (epoch == value.end() || !epoch->is_string() || gen == value.end() || !gen->is_number_integer() ||
        rows == value.end() || !rows->is_object() || gone == value.end() || !gone->is_object()) {
        return std::nullopt;
    }
    Store::State state;
    state.epoch = epoch->get<std::string>();
    state.gen = gen->get<int64_t>();
    for (const auto& [identifier, entry] : rows->items()) {
        auto row = rowFrom(entry);
        if (!row) return std::nullopt;
        state.rows.emplace(identifier, std::move(*row));
    }
    for (const auto& [identifier, generation] : gone->items()) {
        if (!generation.is_number_integer()) return std::nullopt;
        state.gone.emplace(identifier, generation.get<int64_t>());
    }
    return state;
}

json stateJson(const Store::State& state) {
    json rows = json::object();
    for (const auto& [identifier, row] : state.rows) {
        rows[identifier] = {{"path", row.path}, {"folder", row.folder}, {"size", row.size},
                            {"etag", row.etag}, {"t", row.t},           {"gen", row.gen}};
    }
    json gone = json::object();
    for (const auto& [identifier, generation] : state.gone) gone[identifier] = generation;
    return {{"epoch", state.epoch}, {"gen", state.gen}, {"rows", std::move(rows)}, {"gone", std::move(gone)}};
}

// ---- Anchors

// A decimal integer: an optional sign, then digits only.
std::optional<int64_t> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > limit + 1) return std::nullopt;
        return magnitude == limit + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > limit) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

}  // namespace

Store::State Store::State::fresh() {
    return State{platform::uuidText(), 1, {}, {}};
}

Store::Store(const std::string& domain, fs::path shelf)
    : s_(State::fresh()), file_(shelf / ("estado-" + domain + ".json")), shelf_(std::move(shelf)) {
    if (auto text = platform::readFile(file_)) {
        if (auto loaded = stateFrom(*text)) s_ = std::move(*loaded);
    }
    for (const auto& [identifier, row] : s_.rows) ids_.emplace(row.path, identifier);
    writer_ = std::thread([this] { writeLoop(); });
}

Store::~Store() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        saveWanted_.notify_all();
    }
    writer_.join();
    flush();
}

void Store::save() {
    unsaved_ = true;
    saveWanted_.notify_all();
}

void Store::write() {
    unsaved_ = false;
    saved_ = std::chrono::steady_clock::now();
    try {
        platform::privateWrite(file_, stateJson(s_).dump(-1, ' ', false, json::error_handler_t::replace));
    } catch (const std::exception&) {
        // The table in memory stays; the next change saves it again.
    }
}

void Store::flush() {
    std::lock_guard lock(mutex_);
    if (unsaved_) write();
}

void Store::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        saveWanted_.wait(lock, [this] { return unsaved_ || closing_; });
        if (closing_) return;
        // Changes that come while it waits join this write.
        saveWanted_.wait_until(lock, saved_ + saveEvery, [this] { return closing_; });
        if (closing_) return;
        if (unsaved_) write();
    }
}

Store::State Store::state() const {
    std::lock_guard lock(mutex_);
    return s_;
}

// ---- Lookups

SyncAnchor Store::anchorHere() const {
    return SyncAnchor{s_.epoch + "|" + std::to_string(s_.gen)};
}

SyncAnchor Store::anchor() const {
    std::lock_guard lock(mutex_);
    return anchorHere();
}

ItemIdentifier Store::parentOf(const std::string& path) const {
    std::string above = parentPath(path);
    if (!above.empty()) {
        if (auto found = ids_.find(above); found != ids_.end()) return found->second;
    }
    return platform::rootContainerItemIdentifier;
}

ItemIdentifier Store::parent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return parentOf(path);
}

ItemRef Store::make(const std::string& identifier) const {
    auto found = s_.rows.find(identifier);
    if (found == s_.rows.end()) return nullptr;
    return std::make_shared<Item>(identifier, found->second, parentOf(found->second.path));
}

ItemRef Store::item(const ItemIdentifier& identifier) const {
    if (identifier == platform::rootContainerItemIdentifier) return std::make_shared<Item>();
    std::lock_guard lock(mutex_);
    return make(identifier);
}

std::optional<std::string> Store::pathOf(const ItemIdentifier& identifier) const {
    if (identifier == platform::rootContainerItemIdentifier) return std::string();
    auto found = s_.rows.find(identifier);
    if (found == s_.rows.end()) return std::nullopt;
    return found->second.path;
}

std::optional<std::string> Store::path(const ItemIdentifier& identifier) const {
    std::lock_guard lock(mutex_);
    return pathOf(identifier);
}

ItemRef Store::row(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = ids_.find(path);
    return found == ids_.end() ? nullptr : make(found->second);
}

std::vector<ItemRef> Store::children(const ItemIdentifier& container) const {
    std::lock_guard lock(mutex_);
    std::vector<ItemRef> items;
    auto folder = pathOf(container);
    if (!folder) return items;
    // In byte order everything inside a folder follows "folder/" in one run, and everything
    // below one of its items follows "item/": that run is skipped whole ("0" comes right after
    // "/"), so a folder costs its own items, not the table.
    const std::string prefix = folder->empty() ? std::string() : *folder + "/";
    auto entry = ids_.lower_bound(prefix);
    while (entry != ids_.end() && entry->first.compare(0, prefix.size(), prefix) == 0) {
        auto slash = entry->first.find('/', prefix.size());
        if (slash == std::string::npos) {
            items.push_back(make(entry->second));
            ++entry;
        } else {
            entry = ids_.lower_bound(entry->first.substr(0, slash) + "0");
        }
    }
    return items;
}

std::vector<ItemRef> Store::all() const {
    std::lock_guard lock(mutex_);
    std::vector<ItemRef> items;
    items.reserve(s_.rows.size());
    for (const auto& entry : s_.rows) items.push_back(make(entry.first));
    return items;
}

std::optional<std::pair<std::vector<ItemRef>, std::vector<ItemIdentifier>>> Store::sinceHere(
    const SyncAnchor& anchor) const {
    const std::string& text = anchor.bytes;
    std::vector<std::string_view> pieces;
    if (platform::validUtf8(text)) {
        std::string_view rest = text;
        while (!rest.empty()) {
            auto bar = rest.find('|');
            auto piece = rest.substr(0, bar);
            if (!piece.empty()) pieces.push_back(piece);
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
    }
    if (pieces.size() != 2 || pieces[0] != s_.epoch) return std::nullopt;
    auto n = decimal(pieces[1]);
    if (!n || *n > s_.gen) return std::nullopt;
    std::vector<ItemRef> items;
    std::vector<ItemIdentifier> deleted;
    for (const auto& [identifier, row] : s_.rows) {
        if (row.gen > *n) items.push_back(make(identifier));
    }
    for (const auto& [identifier, generation] : s_.gone) {
        if (generation > *n) deleted.push_back(identifier);
    }
    return std::pair(std::move(items), std::move(deleted));
}

std::optional<std::pair<std::vector<ItemRef>, std::vector<ItemIdentifier>>> Store::since(
    const SyncAnchor& anchor) const {
    std::lock_guard lock(mutex_);
    return sinceHere(anchor);
}

std::optional<Store::Changes> Store::changesSince(const SyncAnchor& anchor) const {
    std::lock_guard lock(mutex_);
    auto changes = sinceHere(anchor);
    if (!changes) return std::nullopt;
    return Changes{std::move(changes->first), std::move(changes->second), anchorHere()};
}

// ---- Changes

bool Store::setHere(const std::string& path, bool folder, int64_t size, const std::string& etag, double t) {
    if (auto known = ids_.find(path); known != ids_.end()) {
        auto stored = s_.rows.find(known->second);
        if (stored != s_.rows.end() && stored->second.folder == folder) {
            Row& row = stored->second;
            if (folder || (row.etag == etag && row.size == size)) return false;
            row = Row{path, false, size, etag, t, s_.gen};
            return true;
        }
    }
    dropHere(path);
    std::string identifier = platform::uuidText();
    ids_[path] = identifier;
    s_.rows[identifier] = Row{path, folder, size, etag, t, s_.gen};
    return true;
}

bool Store::dropHere(const std::string& path) {
    auto known = ids_.find(path);
    if (known == ids_.end()) return false;
    std::string identifier = known->second;
    ids_.erase(known);
    s_.rows.erase(identifier);
    s_.gone[identifier] = s_.gen;
    return true;
}

void Store::set(const std::string& path, bool folder, int64_t size, const std::string& etag, double t) {
    std::lock_guard lock(mutex_);
    setHere(path, folder, size, etag, t);
}

void Store::drop(const std::string& path) {
    std::lock_guard lock(mutex_);
    dropHere(path);
}

void Store::moved(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    ++s_.gen;
    // What the table holds at the target goes first: one path, one identifier.
    std::vector<std::string> occupied;
    for (const auto& entry : ids_) {
        if (under(entry.first, to) && !under(entry.first, from)) occupied.push_back(entry.first);
    }
    for (const auto& path : occupied) dropHere(path);
    std::vector<std::pair<std::string, std::string>> moving;  // old path, identifier
    for (const auto& entry : ids_) {
        if (under(entry.first, from)) moving.emplace_back(entry.first, entry.second);
    }
    for (const auto& [old, identifier] : moving) ids_.erase(old);
    for (const auto& [old, identifier] : moving) {
        std::string now = to + old.substr(from.size());
        Row& row = s_.rows[identifier];
        row.path = now;
        row.gen = s_.gen;
        ids_[now] = identifier;
    }
    save();
}

void Store::removed(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++s_.gen;
    std::vector<std::string> covered;
    for (const auto& entry : ids_) {
        if (under(entry.first, path)) covered.push_back(entry.first);
    }
    for (const auto& each : covered) dropHere(each);
    save();
}

ItemRef Store::wrote(const std::string& path, bool folder, int64_t size, const std::string& etag) {
    std::lock_guard lock(mutex_);
    ++s_.gen;
    setHere(path, folder, size, etag, nowMs());
    save();
    auto found = ids_.find(path);
    return found == ids_.end() ? nullptr : make(found->second);
}

// ---- Refresh

void Store::refresh(bool force) {
    int64_t start;
    {
        std::lock_guard lock(mutex_);
        // A last refresh "in the future" (the clock set back) counts as a recent one.
        if (!force && last_ && platform::clock().now() - *last_ < throttle) return;
        start = s_.gen;
    }
    Wire client = wire(shelf_);
    const auto asked = platform::clock().now();
    Wire::Object reply = client.call("files?all=sync");
    std::unique_lock lock(mutex_);
    if (s_.gen != start) {
        // The table changed while the listing was on its way: this listing may predate it.
        lock.unlock();
        refresh(true);
        return;
    }
    merge(reply);
    last_ = platform::clock().now();
    if (!listed_ || *listed_ < asked) listed_ = asked;
}

std::chrono::system_clock::duration Store::heldBackFor() const {
    std::lock_guard lock(mutex_);
    if (!last_) return {};
    auto since = platform::clock().now() - *last_;
    if (since < std::chrono::system_clock::duration::zero()) return throttle;
    return since < throttle ? throttle - since : std::chrono::system_clock::duration::zero();
}

bool Store::listedSince(std::chrono::system_clock::time_point when) const {
    std::lock_guard lock(mutex_);
    return listed_ && *listed_ >= when;
}

void Store::merge(const Wire::Object& reply) {
    auto files = reply.find("files");
    // Merged as it stands, a reply without a file list would delete the whole drive.
    if (files == reply.end() || !files->is_array()) throw APIError(0, "Resposta inesperada do servidor.");

    std::set<std::string> folders;
    if (auto listed = reply.find("folders");
        listed != reply.end() && listed->is_array() &&
        std::all_of(listed->begin(), listed->end(), [](const json& entry) { return entry.is_string(); })) {
        for (const auto& entry : *listed) folders.insert(platform::nfc(entry.get_ref<const std::string&>()));
    }
    struct Listed {
        int64_t size;
        std::string etag;
        double t;
    };
    std::unordered_map<std::string, Listed> held;
    held.reserve(files->size());
    for (const auto& entry : *files) {
        if (!entry.is_object()) continue;
        auto path = entry.find("path");
        if (path == entry.end() || !path->is_string()) continue;
        Listed file{0, "", 0};
        if (auto size = entry.find("size"); size != entry.end() && size->is_number()) {
            if (size->is_number_float()) {
                double value = size->get<double>();
                // Truncated toward zero, held within the 64-bit range.
                if (value >= 9.2e18) {
                    file.size = std::numeric_limits<int64_t>::max();
                } else if (value <= -9.2e18) {
                    file.size = std::numeric_limits<int64_t>::min();
                } else if (value == value) {
                    file.size = static_cast<int64_t>(value);
                }
            } else if (size->is_number_unsigned()) {
                file.size = static_cast<int64_t>(
                    std::min<uint64_t>(size->get<uint64_t>(), std::numeric_limits<int64_t>::max()));
            } else {
                file.size = size->get<int64_t>();
            }
        }
        if (auto etag = entry.find("etag"); etag != entry.end() && etag->is_string())
            file.etag = etag->get<std::string>();
        if (auto t = entry.find("t"); t != entry.end() && t->is_number()) file.t = t->get<double>();
        held.insert_or_assign(platform::nfc(path->get_ref<const std::string&>()), std::move(file));
    }
    // Every folder on the way to a listed item.
    std::vector<std::string> starts;
    starts.reserve(held.size() + folders.size());
    for (const auto& entry : held) starts.push_back(entry.first);
    starts.insert(starts.end(), folders.begin(), folders.end());
    for (const auto& start : starts) {
        for (std::string above = parentPath(start); !above.empty(); above = parentPath(above)) {
            if (!folders.insert(above).second) break;
        }
    }

    ++s_.gen;
    bool changed = false;
    std::vector<std::string> known;
    known.reserve(ids_.size());
    for (const auto& entry : ids_) known.push_back(entry.first);
    for (const auto& path : known) {
        if (!held.count(path) && !folders.count(path)) changed = dropHere(path) || changed;
    }
    for (const auto& folder : folders) {
        if (!held.count(folder)) changed = setHere(folder, true, 0, "", 0) || changed;
    }
    for (const auto& [path, file] : held) changed = setHere(path, false, file.size, file.etag, file.t) || changed;

    if (!changed) {
        --s_.gen;
        return;
    }
    if (s_.gone.size() > goneLimit) {
        s_.gone.clear();
        s_.epoch = platform::uuidText();
    }
    save();
}

// ---- The account hand-over

Wire Store::wire(const fs::path& shelf) {
    const APIError refused(401, "Entre na conta pelo app.");
    auto text = platform::readFile(shelf / "conta.json");
    if (!text) throw refused;
    json conta = json::parse(*text, nullptr, false);
    if (!conta.is_object()) throw refused;
    auto server = conta.find("server");
    if (server == conta.end() || !server->is_string()) throw refused;
    std::optional<std::string> token;
    try {
        token = platform::readHandOver();
    } catch (const platform::SecretError&) {
        throw refused;
    }
    if (!token) throw refused;
    auto choice = [&](const char* key) {
        auto value = conta.find(key);
        return value != conta.end() && value->is_boolean() && value->get<bool>();
    };
    // Transfers stay off the networks the user did not allow; JSON calls go through Wire::api().
    return Wire{server->get<std::string>(), std::move(token),
                platform::Session{choice("expensive"), choice("constrained"), 60, 172800}};
}
