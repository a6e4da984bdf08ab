/*
 * Turns base64 text into bytes and back, checks Ed25519 signatures and hashes files through
 * OpenSSL. The functions share no state and can be called in any order. Malformed text and
 * signatures that do not verify come back as an empty optional or false, while a file that cannot
 * be opened or read throws. The signature check takes raw bytes, so a key or signature held as
 * base64 has to be decoded first.
 */
#include "platform/bundle/signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/fileprovider/front_tree.h"  // hexText

namespace platform {

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The ranges follow the order of `alphabet`, so the two must agree; -1 also covers '=', which the
// decoder handles before it asks here.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    // Counts at most two '=' at the end. In "AB=C" the count is 1, which permits '=' only in the
    // fourth place, so the one in the third is refused.
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t at = 0; at < text.size(); at += 4) {
        bool last = at + 4 == text.size();
        int values[4];
        for (int i = 0; i < 4; ++i) {
            char c = text[at + i];
            if (c == '=' && last && i >= 4 - static_cast<int>(padding)) {
                values[i] = 0;
                continue;
            }
            values[i] = sextet(c);
            if (values[i] < 0) return std::nullopt;
        }
        // Four sextets make 24 bits: "TWE=" gives 19, 22, 4 and 0, so 0x4D6100, and with one
        // padding sign only the first two bytes, "Ma", are kept.
        uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        bytes += static_cast<char>((group >> 16) & 0xFF);
        if (!last || padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
        if (!last || padding < 1) bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

std::string base64Encode(std::string_view bytes) {
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        size_t count = std::min<size_t>(3, bytes.size() - at);
        uint32_t group = 0;
        for (size_t i = 0; i < 3; ++i) {
            // Shifts even when no byte is left, so a short group stays aligned to the top: "M"
            // becomes 0x4D0000 and is written as "TQ==".
            group <<= 8;
            if (i < count) group |= static_cast<unsigned char>(bytes[at + i]);
        }
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += count > 1 ? alphabet[(group >> 6) & 63] : '=';
        text += count > 2 ? alphabet[group & 63] : '=';
    }
    return text;
}

bool ed25519Valid(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    publicKey.size()),
        EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest stays null because Ed25519 does its own hashing; it also needs the whole message
    // in one call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL can return a negative value for an error, so only exactly 1 counts as valid.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string sha256File(const std::filesystem::path& file, size_t blockSize) {
    int handle = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) throw std::system_error(errno, std::generic_category(), file.string());
    struct Closer {
        int handle;
        ~Closer() { ::close(handle); }  // a close error changes nothing that was read
    } closer{handle};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    // A read into an empty buffer returns 0, which the loop would take for the end of the file, so
    // a block size of 0 becomes 1.
    std::vector<char> block(blockSize == 0 ? 1 : blockSize);
    while (true) {
        ssize_t count = ::read(handle, block.data(), block.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), file.string());
        }
        if (count == 0) break;
        // A read may return less than a block, so only `count` bytes are hashed.
        EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hexText(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace platform
