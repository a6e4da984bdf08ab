#pragma once
// What a test needs to publish releases of its own: zip archives written with libarchive's
// writer, and an Ed25519 key pair made with OpenSSL inside the test (no key is kept anywhere).

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bundle/bundle.h"
#include "platform/bundle/signature.h"

namespace testsupport {

struct ZipEntry {
    enum class Kind { file, folder, link };
    std::string name;
    std::string data;  // a file's bytes
    Kind kind = Kind::file;
    std::string target;  // a link's target
    mode_t mode = 0644;

    static ZipEntry file(std::string name, std::string data, mode_t mode = 0644) {
        return {std::move(name), std::move(data), Kind::file, "", mode};
    }
    static ZipEntry folder(std::string name) { return {std::move(name), "", Kind::folder, "", 0755}; }
    static ZipEntry link(std::string name, std::string target) {
        return {std::move(name), "", Kind::link, std::move(target), 0777};
    }
};

inline void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(writer.get());
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + path.string());
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        switch (item.kind) {
            case ZipEntry::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
                break;
            case ZipEntry::Kind::folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case ZipEntry::Kind::link:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.target.c_str());
                break;
        }
        archive_entry_set_perm(entry.get(), item.kind == ZipEntry::Kind::folder ? 0755 : item.mode);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(std::string("cannot add ") + item.name + ": " +
                                     archive_error_string(writer.get()));
        if (!item.data.empty()) archive_write_data(writer.get(), item.data.data(), item.data.size());
    }
    archive_write_close(writer.get());
}

// The entries of a small bundle: its Info.plist and one program that writes `marker` (a file
// path) when it runs.
inline std::vector<ZipEntry> bundleEntries(const std::string& top, const std::string& identifier,
                                           const std::string& version) {
    std::string plist =
        platform::propertyListText({{"CFBundleIdentifier", identifier}, {"CFBundleShortVersionString", version}});
    return {
        ZipEntry::folder(top + "/"),
        ZipEntry::folder(top + "/Contents/"),
        ZipEntry::file(top + "/Contents/Info.plist", plist),
        ZipEntry::folder(top + "/Contents/bin/"),
        ZipEntry::file(top + "/Contents/bin/HalvoraCloud", "#!/bin/sh\necho " + version + "\n", 0755),
    };
}

// A fresh Ed25519 key pair.
class SigningKey {
public:
    SigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key_) != 1)
            throw std::runtime_error("no Ed25519 key");
    }
    ~SigningKey() { EVP_PKEY_free(key_); }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string publicRaw() const {
        std::string bytes(32, '\0');
        size_t length = bytes.size();
        EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(bytes.data()), &length);
        bytes.resize(length);
        return bytes;
    }
    std::string publicBase64() const { return platform::base64Encode(publicRaw()); }

    // The raw 64-byte signature of `message`.
    std::string signRaw(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_);
        std::string signature(64, '\0');
        size_t length = signature.size();
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        signature.resize(length);
        return signature;
    }
    std::string sign(const std::string& message) const { return platform::base64Encode(signRaw(message)); }

private:
    EVP_PKEY* key_ = nullptr;
};

// Every item under `root` by its relative path: kind, mode and the file's bytes (or the link's
// target), to tell whether a folder is byte for byte what it was.
inline std::map<std::string, std::string> folderPrint(const std::filesystem::path& root) {
    std::map<std::string, std::string> print;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0) continue;
        std::string line = std::to_string(status.st_mode) + " ";
        if (S_ISREG(status.st_mode)) line += platform::sha256File(it->path());
        if (S_ISLNK(status.st_mode)) line += std::filesystem::read_symlink(it->path()).string();
        print[std::filesystem::relative(it->path(), root).string()] = line;
    }
    return print;
}

}  // namespace testsupport
