#include "finder/shelf.h"

#include "platform/container/container.h"
#include "shared/app_group.h"

const std::string& group() {
    static const std::string value = appGroup;
    return value;
}

const std::optional<std::filesystem::path>& shelf() {
    static const std::optional<std::filesystem::path> value = platform::groupContainer(group());
    return value;
}
