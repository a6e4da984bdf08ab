// drive_handover: hands an account over to the online drive as the app does, for
// bench/online_drive.sh: the token (read from standard input, never from the command line) into
// the keyring's hand-over entry, and {"server": ADDRESS} into "conta.json" of the group
// container.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/container/container.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "shared/app_group.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "uso: drive_handover ENDEREÇO < token\n";
        return 2;
    }
    std::string token;
    std::getline(std::cin, token);
    auto container = platform::groupContainer(appGroup);
    if (token.empty() || !container) {
        std::cerr << "drive_handover: sem token ou sem a pasta do grupo\n";
        return 1;
    }
    try {
        platform::writeHandOver(token);
        platform::privateWrite(*container / "conta.json", nlohmann::json{{"server", argv[1]}}.dump());
    } catch (const std::exception& error) {
        std::cerr << "drive_handover: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
