#include "platform/secret/secret.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace platform {

namespace {

// One schema for every item of the application. "kind" tells the token entries ("token") from
// the hand-over entry ("handover"); the hand-over entry carries no server or e-mail.
const SecretSchema schema = {
    "app.halvora.cloud",
    SECRET_SCHEMA_NONE,
    {
        {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"email", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const char* tokenKind = "token";
const char* handOverKind = "handover";

std::mutex hookMutex;
std::function<void(std::string_view)> faultHook;

void stage(std::string_view operation) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = faultHook;
    }
    if (hook) hook(operation);
}

struct TableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Table = std::unique_ptr<GHashTable, TableDeleter>;

// The attribute table libsecret takes; the strings stay owned by `attributes`.
Table table(const SecretAttributes& attributes) {
    Table result(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [key, value] : attributes) {
        g_hash_table_insert(result.get(), const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str()));
    }
    return result;
}

[[noreturn]] void fail(GError* error) {
    std::string reason = error && error->message ? error->message : "sem detalhes";
    if (error) g_error_free(error);
    throw SecretError("O chaveiro do sistema não respondeu (" + reason + ").");
}

// The keyring's answer when an item it just listed is gone.
bool vanished(const GError* error) {
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return true;
    // libsecret's own word for an item whose properties could not be read any more.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        return true;
    }
    if (g_dbus_error_is_remote_error(error)) {
        gchar* name = g_dbus_error_get_remote_error(error);
        bool gone = name && g_str_has_suffix(name, "NoSuchObject");
        g_free(name);
        return gone;
    }
    return false;
}

}  // namespace

void setSecretFaultHook(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(hookMutex);
    faultHook = std::move(hook);
}

void storeSecret(const SecretAttributes& attributes, const std::string& label, const std::string& secret) {
    stage("store");
    auto values = table(attributes);
    GError* error = nullptr;
    // The default collection is the user's login keyring: unlocked with the session, local only.
    if (!secret_password_storev_sync(&schema, values.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                     nullptr, &error)) {
        fail(error);
    }
}

std::optional<std::string> lookupSecret(const SecretAttributes& attributes) {
    stage("lookup");
    auto values = table(attributes);
    GError* error = nullptr;
    gchar* secret = secret_password_lookupv_sync(&schema, values.get(), nullptr, &error);
    if (error) fail(error);
    if (!secret) return std::nullopt;
    std::string text(secret);
    secret_password_free(secret);
    return text;
}

void clearSecrets(const SecretAttributes& attributes) {
    stage("clear");
    auto values = table(attributes);
    GError* error = nullptr;
    // False without an error only means there was nothing to delete.
    secret_password_clearv_sync(&schema, values.get(), nullptr, &error);
    if (error) fail(error);
}

std::vector<SecretAttributes> searchSecrets(const SecretAttributes& attributes) {
    stage("search");
    auto values = table(attributes);
    GError* error = nullptr;
    GList* items = nullptr;
    // An item deleted by another program while the list is read fails the whole listing; the
    // list changed, so it is read again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (error) g_clear_error(&error);
        items = secret_password_searchv_sync(&schema, values.get(), SECRET_SEARCH_ALL, nullptr, &error);
        if (!error || !vanished(error)) break;
    }
    if (error) fail(error);
    std::vector<SecretAttributes> found;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretRetrievable*>(node->data);
        Table held(secret_retrievable_get_attributes(item));
        SecretAttributes entry;
        GHashTableIter iterator;
        gpointer key, value;
        g_hash_table_iter_init(&iterator, held.get());
        while (g_hash_table_iter_next(&iterator, &key, &value)) {
            entry[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
        found.push_back(std::move(entry));
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

void storeAccountToken(const std::string& server, const std::string& email, const std::string& token) {
    storeSecret({{"kind", tokenKind}, {"server", server}, {"email", email}}, "HALVORA Cloud: " + email, token);
}

std::optional<std::string> accountToken(const std::string& server, const std::string& email) {
    return lookupSecret({{"kind", tokenKind}, {"server", server}, {"email", email}});
}

std::vector<TokenEntry> accountTokenEntries() {
    std::vector<TokenEntry> entries;
    for (auto& attributes : searchSecrets({{"kind", tokenKind}})) {
        entries.push_back(TokenEntry{attributes["server"], attributes["email"]});
    }
    return entries;
}

void deleteAccountTokens(const std::string& email) {
    clearSecrets({{"kind", tokenKind}, {"email", email}});
}

void writeHandOver(const std::string& token) {
    storeSecret({{"kind", handOverKind}}, "HALVORA Cloud: conta da unidade online", token);
}

std::optional<std::string> readHandOver() {
    return lookupSecret({{"kind", handOverKind}});
}

void deleteHandOver() {
    clearSecrets({{"kind", handOverKind}});
}

}  // namespace platform
