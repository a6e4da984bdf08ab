#pragma once
// What a test, or the stand-in server, needs to publish releases of its own: zip archives
// written with libarchive's writer, and an Ed25519 key pair made with OpenSSL inside the test
// (no key is kept anywhere) or read from the PEM file of a run.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

namespace zipdetail {

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// A zip writer on `path`; `stored` keeps the bytes as they are (large bundles go out fast).
inline Writer open(const std::filesystem::path& path, bool stored) {
    Writer writer(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(writer.get());
    if (stored) archive_write_set_format_option(writer.get(), "zip", "compression", "store");
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + path.string());
    return writer;
}

// The header of one entry; a file's bytes follow through archive_write_data.
inline void header(archive* writer, const ZipEntry& item, int64_t size) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    switch (item.kind) {
        case ZipEntry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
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
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
        throw std::runtime_error(std::string("cannot add ") + item.name + ": " + archive_error_string(writer));
}

inline void close(archive* writer, const std::filesystem::path& path) {
    if (archive_write_close(writer) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + path.string() + ": " + archive_error_string(writer));
}

}  // namespace zipdetail

inline void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    auto writer = zipdetail::open(path, false);
    for (const auto& item : entries) {
        zipdetail::header(writer.get(), item, static_cast<int64_t>(item.data.size()));
        if (!item.data.empty()) archive_write_data(writer.get(), item.data.data(), item.data.size());
    }
    zipdetail::close(writer.get(), path);
}

// A zip of the folder `folder` under the name `top`, its files streamed from disk (stored, not
// compressed), but for the files named in `replaced` (paths inside the folder), whose bytes are
// the given ones.
inline void zipFolder(const std::filesystem::path& path, const std::filesystem::path& folder, const std::string& top,
                      const std::map<std::string, std::string>& replaced = {}) {
    namespace fs = std::filesystem;
    auto writer = zipdetail::open(path, true);
    zipdetail::header(writer.get(), ZipEntry::folder(top + "/"), 0);
    std::vector<fs::path> items;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        items.push_back(it->path());
    std::sort(items.begin(), items.end());
    std::string piece(1 << 20, '\0');
    for (const auto& item : items) {
        // Lexically: a link is named as itself, never as what it points to.
        std::string inside = item.lexically_relative(folder).generic_string();
        std::string name = top + "/" + inside;
        struct stat status {};
        if (::lstat(item.c_str(), &status) != 0) throw std::runtime_error("cannot read " + item.string());
        if (S_ISDIR(status.st_mode)) {
            zipdetail::header(writer.get(), ZipEntry::folder(name + "/"), 0);
        } else if (S_ISLNK(status.st_mode)) {
            zipdetail::header(writer.get(), ZipEntry::link(name, fs::read_symlink(item).string()), 0);
        } else if (auto given = replaced.find(inside); given != replaced.end()) {
            zipdetail::header(writer.get(), ZipEntry::file(name, "", status.st_mode & 0777),
                              static_cast<int64_t>(given->second.size()));
            archive_write_data(writer.get(), given->second.data(), given->second.size());
        } else if (S_ISREG(status.st_mode)) {
            zipdetail::header(writer.get(), ZipEntry::file(name, "", status.st_mode & 0777), status.st_size);
            std::ifstream file(item, std::ios::binary);
            while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())) || file.gcount() > 0) {
                archive_write_data(writer.get(), piece.data(), static_cast<size_t>(file.gcount()));
                if (file.eof()) break;
            }
            if (file.bad()) throw std::runtime_error("cannot read " + item.string());
        }
    }
    zipdetail::close(writer.get(), path);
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

// An Ed25519 key pair: a fresh one, or the private key of a PEM file (as
// `openssl genpkey -algorithm ed25519` writes it).
class SigningKey {
public:
    SigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key_) != 1)
            throw std::runtime_error("no Ed25519 key");
    }
    explicit SigningKey(const std::filesystem::path& pem) {
        std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(pem.c_str(), "r"), BIO_free);
        if (!file) throw std::runtime_error("cannot read the key " + pem.string());
        key_ = PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr);
        if (!key_ || EVP_PKEY_id(key_) != EVP_PKEY_ED25519) {
            EVP_PKEY_free(key_);
            throw std::runtime_error("no Ed25519 private key in PEM in " + pem.string());
        }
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

    // The private key as PEM in a new file only its owner may read.
    void writePrivate(const std::filesystem::path& pem) const {
        std::unique_ptr<FILE, decltype(&std::fclose)> file(nullptr, std::fclose);
        int handle = ::open(pem.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle >= 0) {
            file.reset(::fdopen(handle, "w"));
            if (!file) ::close(handle);
        }
        if (!file || PEM_write_PrivateKey(file.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) != 1)
            throw std::runtime_error("cannot write the key " + pem.string());
    }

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
