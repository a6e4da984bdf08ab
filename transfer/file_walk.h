#pragma once
// A folder walk that reports each entry's own type (links not followed), descends into
// folders (hidden ones too) but never through links, and passes over folders it cannot
// read.

#include <dirent.h>

#include <functional>
#include <string>

// `visit(relative path, DT_* type)` for every entry below `root`; with `recursive` false
// only the entries directly in it.
void walkFolder(const std::string& root, bool recursive,
                const std::function<void(const std::string& relative, unsigned char type)>& visit);
