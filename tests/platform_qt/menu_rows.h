#pragma once
// Menu rows for the tests: a titled row with its key and action, the rest as MenuItem has it.

#include <functional>
#include <string>

#include "platform/ui/menu.h"

namespace testing_ui {

inline platform::MenuItem row(std::string title, std::string key = "", std::function<void()> action = nullptr) {
    platform::MenuItem item;
    item.title = std::move(title);
    item.key = std::move(key);
    item.action = std::move(action);
    return item;
}

}  // namespace testing_ui
