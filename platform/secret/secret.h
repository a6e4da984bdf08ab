#pragma once
// The desktop keyring (Secret Service, through libsecret) in place of the keychain: items of
// our own schema "app.halvora.cloud", each found by its attributes. Two kinds of item live
// there: one token entry per saved account, found by server address and e-mail, and the one
// hand-over entry through which the online drive reads the active account's token.
// Safe to call from any thread; every call waits for the keyring's answer.

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The keyring refused, is locked, or no Secret Service answers. `what()` says why, in the
// system's words, for the user.
struct SecretError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using SecretAttributes = std::map<std::string, std::string>;

// Adds the item with these attributes, or replaces its secret when one exists; stored in the
// default collection, never synchronised anywhere. Throws SecretError.
void storeSecret(const SecretAttributes& attributes, const std::string& label, const std::string& secret);
// The secret of the item with these attributes; nullopt when there is none, or when the
// keyring keeps it locked. Throws SecretError when the keyring cannot be asked.
std::optional<std::string> lookupSecret(const SecretAttributes& attributes);
// Deletes every item whose attributes include these. Throws SecretError.
void clearSecrets(const SecretAttributes& attributes);
// The attributes of every item whose attributes include these. Throws SecretError.
std::vector<SecretAttributes> searchSecrets(const SecretAttributes& attributes);

// Test hook run before every keyring operation with its name ("store", "lookup", "clear",
// "search"); throwing SecretError from it makes the keyring refuse that operation.
void setSecretFaultHook(std::function<void(std::string_view operation)> hook);

// The per-account token entries.
struct TokenEntry {
    std::string server;
    std::string email;
};
void storeAccountToken(const std::string& server, const std::string& email, const std::string& token);
std::optional<std::string> accountToken(const std::string& server, const std::string& email);
std::vector<TokenEntry> accountTokenEntries();
// Deletes the entries of `email` under every server address.
void deleteAccountTokens(const std::string& email);

// The hand-over entry: the active account's token for the online drive. The application writes
// and deletes it, the online drive reads it; both find it by the same fixed attributes.
void writeHandOver(const std::string& token);
std::optional<std::string> readHandOver();
void deleteHandOver();

}  // namespace platform
