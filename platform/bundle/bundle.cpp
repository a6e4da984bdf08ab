/*
 * Handles an application bundle on disk through pieces that can be used separately: a small reader
 * and writer for property lists with string values, the search for the bundle around a program, a
 * zip unpacker, and the replacement of one folder by another. The property list code reports bad
 * input as an empty optional, while unpacking and replacing throw. Unpacking works in a thread
 * with its own working folder, and replacing works through a staging folder beside the target,
 * which is removed at the end.
 */
#include "platform/bundle/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs/file_copy.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

bool isFile(const fs::path& path) {
    // `stat` follows links, so a link to a regular file counts; a missing path gives false.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// ---- Property lists: the few tags an Info.plist is written with.

std::string unescapeXML(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        size_t end = text.find(';', i);
        // An "&" with no ";" after it is kept as it stands, along with the rest of the text.
        if (end == std::string::npos) return out + text.substr(i);
        std::string name = text.substr(i + 1, end - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            // Both forms are read: "&#233;" and "&#xE9;" give code 233, which the two-byte branch
            // below writes as 0xC3 0xA9 (233 >> 6 is 3, 233 & 0x3F is 0x29).
            unsigned long code = name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                                : std::strtoul(name.c_str() + 1, nullptr, 10);
            // UTF-8 of the code point.
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        } else {
            // An unknown entity is copied whole, from "&" through ";".
            out += text.substr(i, end - i + 1);
        }
        i = end;
    }
    return out;
}

// Quotes stay as they are because the result is only placed between tags, never in an attribute.
// Each character is looked at once, so the "&" of an inserted "&lt;" is not escaped again.
std::string escapeXML(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

struct Tag {
    std::string name;  // without "/"
    bool closing = false;
    bool empty = false;  // <string/>
    size_t end = 0;      // just after '>'
};

// The next element tag at or after `from`, skipping declarations, comments and doctype.
std::optional<Tag> nextTag(const std::string& text, size_t& from) {
    while (true) {
        size_t open = text.find('<', from);
        if (open == std::string::npos) return std::nullopt;
        // Comments are tested before the search for ">" because their text may contain one.
        if (text.compare(open, 4, "<!--") == 0) {
            size_t close = text.find("-->", open);
            if (close == std::string::npos) return std::nullopt;
            from = close + 3;
            continue;
        }
        size_t close = text.find('>', open);
        if (close == std::string::npos) return std::nullopt;
        if (text[open + 1] == '?' || text[open + 1] == '!') {
            from = close + 1;
            continue;
        }
        Tag tag;
        std::string inner = text.substr(open + 1, close - open - 1);
        if (!inner.empty() && inner.back() == '/') {
            tag.empty = true;
            inner.pop_back();
        }
        if (!inner.empty() && inner.front() == '/') {
            tag.closing = true;
            inner.erase(0, 1);
        }
        size_t space = inner.find_first_of(" \t\r\n");
        // Attributes are dropped: `plist version="1.0"` gives "plist". Without a space
        // `find_first_of` returns npos and the whole text is the name.
        tag.name = inner.substr(0, space);
        tag.end = close + 1;
        // `from` is left at the "<", not after the tag, so a caller that does not set it to
        // `tag.end` gets the same tag again.
        from = open;  // the caller moves on from tag.end
        return tag;
    }
}

}  // namespace

// Keeps only the top-level keys whose value is a string; other values are stepped over and their
// keys left out. An empty optional means the structure was not understood, which differs from an
// empty map for an empty dictionary.
std::optional<std::map<std::string, std::string>> parsePropertyList(const std::string& text) {
    size_t at = 0;
    // Down to the top-level dictionary.
    bool sawPlist = false;
    std::optional<Tag> tag;
    while ((tag = nextTag(text, at))) {
        at = tag->end;
        if (!tag->closing && tag->name == "plist") {
            sawPlist = true;
            continue;
        }
        if (!sawPlist) return std::nullopt;
        if (!tag->closing && tag->name == "dict") break;
        return std::nullopt;
    }
    // Without a tag the text ended before a dictionary was found. A self-closed `<dict/>` has no
    // closing tag to wait for, so it is answered here with an empty map.
    if (!tag || tag->empty) return tag ? std::optional(std::map<std::string, std::string>{}) : std::nullopt;
    std::map<std::string, std::string> values;
    std::optional<std::string> key;
    int depth = 0;  // inside a value that is itself an array or a dictionary
    while ((tag = nextTag(text, at))) {
        at = tag->end;
        if (depth > 0) {
            // Self-closed containers leave the depth alone. For
            // `<array><dict/><dict></dict></array>` it goes 1, 2, 1, 0, and at 0 the next tag
            // belongs to the top-level dictionary again.
            if ((tag->name == "dict" || tag->name == "array") && !tag->empty) depth += tag->closing ? -1 : 1;
            continue;
        }
        if (tag->closing) {
            // Reading stops at this closing tag; whatever follows it, "</plist>" included, is not
            // looked at.
            if (tag->name == "dict") return values;
            return std::nullopt;
        }
        if (tag->name == "key" || tag->name == "string") {
            std::string content;
            if (!tag->empty) {
                // The content is taken as raw text up to the matching closing tag, then unescaped,
                // so an escaped "<" in a value is not mistaken for a tag.
                size_t close = text.find("</" + tag->name + ">", at);
                if (close == std::string::npos) return std::nullopt;
                content = unescapeXML(text.substr(at, close - at));
                // The 3 is for "</" and ">": "</key>" has 3 + 3 characters.
                at = close + tag->name.size() + 3;
            }
            if (tag->name == "key") {
                key = content;
            } else if (key) {
                // A repeated key keeps its last string. The key is then cleared, so a second
                // string right after it has no key and is ignored.
                values[*key] = content;
                key.reset();
            }
            continue;
        }
        // Another kind of value: its key has no text.
        key.reset();
        if ((tag->name == "dict" || tag->name == "array") && !tag->empty) {
            // The opening tag is already consumed, so the depth starts at 1 and the loop skips up
            // to its partner.
            depth = 1;
        } else if (!tag->empty) {
            // A scalar such as `<integer>5</integer>` is jumped over with its closing tag, which
            // would otherwise reach the closing-tag test above and refuse the whole list.
            // `<true/>` needs no jump.
            size_t close = text.find("</" + tag->name + ">", at);
            if (close == std::string::npos) return std::nullopt;
            at = close + tag->name.size() + 3;
        }
    }
    return std::nullopt;  // the dictionary never closed
}

std::optional<std::map<std::string, std::string>> readPropertyList(const fs::path& file) {
    auto text = readFile(file);
    // An unreadable file and a malformed list give the same empty result.
    if (!text) return std::nullopt;
    return parsePropertyList(*text);
}

// Writes each value as a string, in the map's key order, so equal maps give identical text.
// `parsePropertyList` can read the result back.
std::string propertyListText(const std::map<std::string, std::string>& values) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : values) {
        text += "\t<key>" + escapeXML(key) + "</key>\n\t<string>" + escapeXML(value) + "</string>\n";
    }
    return text + "</dict>\n</plist>\n";
}

// ---- The running bundle

std::optional<fs::path> bundleOf(const fs::path& program) {
    // The names are compared on the path alone and only Info.plist is looked up on disk:
    // "/opt/App/Contents/bin/app" gives "/opt/App" if "/opt/App/Contents/Info.plist" is a regular
    // file.
    fs::path bin = program.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    fs::path contents = bin.parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    if (!isFile(contents / "Info.plist")) return std::nullopt;
    return contents.parent_path();
}

std::optional<fs::path> runningBundle() {
    auto program = runningExecutable();
    if (!program) return std::nullopt;
    return bundleOf(*program);
}

// ---- Unpacking

namespace {

// Whether a link at `entry` (relative to the folder) pointing at `target` stays inside it.
bool linkStaysInside(const std::string& entry, const std::string& target) {
    // An absolute target is refused outright. Otherwise the depth starts at the number of folders
    // above the link and follows the target part by part. For the entry "a/b/l" it starts at 2:
    // "../../x" goes 1, 0, 1 and passes, while "../../../x" reaches -1 and is refused, even if
    // later parts would lead back in.
    if (target.empty() || target.front() == '/') return false;
    int depth = 0;
    fs::path parent = fs::path(entry).parent_path();
    for (const auto& part : parent) {
        std::string name = part.string();
        if (!name.empty() && name != ".") ++depth;
    }
    for (const auto& part : fs::path(target)) {
        std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
    }
    return true;
}

void check(archive* handle, int result, const char* what) {
    // libarchive's codes fall as they get worse, so warnings pass and ARCHIVE_FAILED and
    // ARCHIVE_FATAL throw. ARCHIVE_EOF is positive and passes too, which is why the read loops
    // test for it before calling this.
    if (result >= ARCHIVE_WARN) return;
    const char* text = archive_error_string(handle);
    throw UnpackRefused(std::string(what) + ": " + (text ? text : "erro desconhecido"));
}

// The two holders free their handles on every way out of `unpackHere`, including the throws in the
// middle of an entry.
struct ArchiveReader {
    archive* handle = archive_read_new();
    ~ArchiveReader() { archive_read_free(handle); }
};
struct DiskWriter {
    archive* handle = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(handle); }
};

// Runs on a thread whose working folder is `into` (and nobody else's), so every entry keeps
// its relative name and libarchive's checks against absolute and ".." names hold.
void unpackHere(const fs::path& archivePath) {
    ArchiveReader reader;
    DiskWriter writer;
    // Only the zip reader is registered, so an archive in another format fails with an error
    // instead of being unpacked.
    archive_read_support_format_zip(reader.handle);
    // Modes less the umask and without set-id bits (no ARCHIVE_EXTRACT_PERM); no owners,
    // extended attributes, ACLs or flags.
    archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                      ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    check(reader.handle, archive_read_open_filename(reader.handle, archivePath.c_str(), 1 << 16), "abrir o pacote");
    archive_entry* entry = nullptr;
    while (true) {
        int result = archive_read_next_header(reader.handle, &entry);
        if (result == ARCHIVE_EOF) break;
        check(reader.handle, result, "ler o pacote");
        const char* name = archive_entry_pathname(entry);
        // The tests on an entry come before its header is written, so a refused entry creates
        // nothing. Entries before it are already on disk, and a caller that catches the refusal
        // finds the folder partly filled.
        if (!name || !*name) throw UnpackRefused("uma entrada sem nome");
        if (archive_entry_hardlink(entry)) throw UnpackRefused(std::string("link físico em ") + name);
        mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(name, target))
                throw UnpackRefused(std::string("link que sai da pasta em ") + name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw UnpackRefused(std::string("arquivo especial em ") + name);
        }
        check(writer.handle, archive_write_header(writer.handle, entry), name);
        // Only regular files carry data to copy; folders and links are complete once their header
        // is written.
        if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                // Each block comes with its own offset in the file and is written at that offset,
                // so blocks need not be contiguous.
                int read = archive_read_data_block(reader.handle, &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                check(reader.handle, read, name);
                la_ssize_t written = archive_write_data_block(writer.handle, block, size, offset);
                // The result is wider than int, so it is narrowed only when it is an error code,
                // which fits.
                if (written < ARCHIVE_WARN) check(writer.handle, static_cast<int>(written), name);
            }
        }
        check(writer.handle, archive_write_finish_entry(writer.handle), name);
    }
    // Closing explicitly applies what libarchive postpones to the end, such as folder times, and
    // lets a failure there be reported; the destructor would drop it.
    check(writer.handle, archive_write_close(writer.handle), "terminar");
}

}  // namespace

// Unpacks into `into`, which must already exist because the worker enters it with `chdir`. The
// call blocks until the worker ends.
void unpackZip(const fs::path& archivePath, const fs::path& into) {
    // Made absolute before the worker changes its folder; a relative archive path would otherwise
    // be looked up inside `into`.
    fs::path source = fs::absolute(archivePath);
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            // A working folder of this thread's own: the process's stays where it is.
            if (::unshare(CLONE_FS) != 0 || ::chdir(into.c_str()) != 0) {
                throw UnpackRefused("pasta " + into.string() + ": " + errnoText(errno));
            }
            unpackHere(source);
        } catch (...) {
            // An exception leaving a thread's function ends the process, so it is stored here and
            // rethrown in the caller after the join.
            failure = std::current_exception();
        }
    });
    // The join must come before `failure` is read, and before the locals the worker holds by
    // reference go away.
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

// ---- The swap

namespace {

std::system_error systemError(int error, const std::string& what) {
    return std::system_error(error, std::generic_category(), what);
}

}  // namespace

// Puts `replacement` in the place of `target`, which must exist, since both ways of swapping start
// from an existing folder. On success `replacement` is gone from its old path, whether it was
// moved or copied.
void replaceFolder(const fs::path& target, const fs::path& replacement) {
    fs::path parent = target.parent_path();
    // Staging beside the target keeps the later renames within one folder, and so normally on one
    // file system, where a rename needs no copying.
    std::string staging = (parent / ".hlv-swap-XXXXXX").string();
    // `mkdtemp` writes the final name over the X's, so it needs a writable buffer ending in a zero
    // byte.
    std::vector<char> pattern(staging.begin(), staging.end());
    pattern.push_back(0);
    if (!::mkdtemp(pattern.data())) throw systemError(errno, "staging folder in " + parent.string());
    fs::path stage = pattern.data();
    auto removeStage = [&] {
        // The error code overload does not throw, so a failed removal cannot hide the exception
        // being handled when this runs from the catch block.
        std::error_code ignored;
        fs::remove_all(stage, ignored);
    };
    fs::path incoming = stage / target.filename();
    bool copied = false;
    try {
        if (::rename(replacement.c_str(), incoming.c_str()) != 0) {
            // EXDEV means the replacement is on another file system, where a rename is impossible;
            // it is copied instead. Other errors end the swap before the target is touched.
            if (errno != EXDEV) throw systemError(errno, "move " + replacement.string());
            if (auto error = copyItem(replacement, incoming))
                throw std::system_error(error, "copy " + replacement.string());
            copied = true;
        }
        // The exchange is one atomic step, so the target's name is never absent. Afterwards
        // `incoming` names the old folder, which goes away with the staging folder.
        if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
            int error = errno;
            // These three codes are taken as "exchange not supported here" and lead to the plain
            // renames below; another error, such as a missing target, is thrown.
            if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
                throw systemError(error, "exchange " + target.string());
            // No exchange on this file system: the old folder aside, the new one in, and the old
            // one back when that fails.
            fs::path old = stage / ".old";
            if (::rename(target.c_str(), old.c_str()) != 0) throw systemError(errno, "move " + target.string());
            if (::rename(incoming.c_str(), target.c_str()) != 0) {
                // Kept before the rename back, which may overwrite errno, so the exception tells
                // why the move in failed.
                int second = errno;
                ::rename(old.c_str(), target.c_str());
                throw systemError(second, "move into " + target.string());
            }
        }
    } catch (...) {
        removeStage();
        throw;
    }
    // The staging folder now holds the old bundle; a copied bundle's original goes as a move's would.
    removeStage();
    // Reached only once the new folder is in place, so a failure to delete the copied original is
    // ignored rather than reported as a failed swap.
    if (copied) {
        std::error_code ignored;
        fs::remove_all(replacement, ignored);
    }
}

}  // namespace platform
