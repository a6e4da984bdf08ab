#pragma once
// Opening files, folders and web addresses with the user's programs, and showing items in the
// file manager. Nothing waits for the program that opens them.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Opens a file or folder with its default program (`xdg-open PATH`). False when it could not
// be started.
bool openPath(const std::filesystem::path& path);
// Opens an http or https address in the browser; any other address is refused (false) and
// nothing starts.
bool openURL(const std::string& url);
// Shows the items selected in the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus); where no file manager answers, opens the folder of the first item instead.
void reveal(const std::vector<std::filesystem::path>& items);

// Tests: record instead of starting programs or calling the bus. The hook gets the verb
// ("open", "url", "reveal") and the target (path, address, or each revealed item in turn).
// nullptr restores the real behaviour.
void setWorkspaceHook(std::function<void(const std::string& verb, const std::string& target)> hook);

}  // namespace platform
