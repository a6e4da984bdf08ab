// wire_upload: uploads every file of a folder with the server client alone, one after the other,
// the way the online drive sends a change (batch, the upload, "finish" for one in parts), for
// bench/online_drive_changes.sh to compare the drive with. The token comes from standard input,
// never from the command line.
//
//   wire_upload ADDRESS FOLDER CLOUD-FOLDER < token     prints the seconds taken
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "shared/wire.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "uso: wire_upload ENDEREÇO PASTA PASTA-NA-NUVEM < token\n";
        return 2;
    }
    std::string token;
    std::getline(std::cin, token);
    Wire client{argv[1], token, platform::Session{false, false, 60, 172800}};
    auto start = std::chrono::steady_clock::now();
    try {
        for (const auto& entry : fs::directory_iterator(argv[2])) {
            const std::string path = std::string(argv[3]) + "/" + entry.path().filename().string();
            const auto size = static_cast<int64_t>(entry.file_size());
            Wire::Object reply = client.call(
                "files", Wire::Object{{"action", "batch"},
                                      {"files", Wire::Object::array({Wire::Object{{"path", path}, {"size", size}}})}});
            const Wire::Object plan = reply.at("files").at(0);
            const auto upload = plan.find("upload");
            client.push(
                entry.path(), plan,
                [&]() -> Wire::Object {
                    if (upload == plan.end()) return plan;
                    return client.call("files", Wire::Object{{"action", "parts"}, {"upload", *upload}});
                },
                nullptr);
            if (upload != plan.end()) client.call("files", Wire::Object{{"action", "finish"}, {"upload", *upload}});
        }
    } catch (const std::exception& error) {
        std::cerr << "wire_upload: " << error.what() << "\n";
        return 1;
    }
    std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
