// hlv-devserver --port N [--demo EMAIL PASSWORD [--demo-files FOLDER]]
//               [--release-key PEM --release-app FOLDER]: the stand-in server as a program, for
// scripts/run, scripts/selfcheck and tests that run in another process. Prints its base address
// first, once everything is in place (port 0: any free one). --demo also seeds "2fa." + EMAIL,
// same password, which asks for the two-step code 123456; --demo-files puts every file and
// folder under FOLDER into the demo account. --release-key (an Ed25519 private key in PEM) with
// --release-app (an install folder, HalvoraCloud.app) publishes a release of that folder above
// its version, signed by that key; the key is read once and never written anywhere.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/server/devserver.h"
#include "tests/server/files.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}
}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string demoEmail, demoPassword, demoFiles, releaseKey, releaseApp;
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--demo") == 0 && i + 2 < argc) {
            demoEmail = argv[++i];
            demoPassword = argv[++i];
        } else if (std::strcmp(argv[i], "--demo-files") == 0 && i + 1 < argc) {
            demoFiles = argv[++i];
        } else if (std::strcmp(argv[i], "--release-key") == 0 && i + 1 < argc) {
            releaseKey = argv[++i];
        } else if (std::strcmp(argv[i], "--release-app") == 0 && i + 1 < argc) {
            releaseApp = argv[++i];
        } else {
            break;
        }
    }
    if (i < argc || releaseKey.empty() != releaseApp.empty()) {
        std::fprintf(stderr,
                     "uso: hlv-devserver --port N [--demo EMAIL SENHA [--demo-files PASTA]]"
                     " [--release-key CHAVE.pem --release-app PASTA.app]\n");
        return 2;
    }
    devserver::DevServer server;
    if (!demoEmail.empty()) {
        std::lock_guard lock(server.mutex());
        // Both may use the assistant.
        server.addAccount(demoEmail, demoPassword, "Conta de demonstração").extra["ai"] = true;
        // A second account that asks for the two-step code 123456.
        auto& coded = server.addAccount("2fa." + demoEmail, demoPassword, "Conta com código");
        coded.extra["code"] = "123456";
        coded.extra["ai"] = true;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(demoFiles, error);
             !demoFiles.empty() && !error && it != std::filesystem::recursive_directory_iterator();
             it.increment(error)) {
            std::string path = std::filesystem::relative(it->path(), demoFiles).generic_string();
            if (it->is_directory()) {
                devserver::files::addFolder(server, demoEmail, path);
            } else if (it->is_regular_file()) {
                devserver::files::seed(server, demoEmail, path, it->path());
            }
        }
    }
    if (!releaseKey.empty()) {
        try {
            std::filesystem::path folder = server.storage() / "release";
            std::filesystem::create_directories(folder);
            auto manifest = devserver::publishSigned(server, releaseKey, releaseApp, folder);
            std::fprintf(stderr, "hlv-devserver: versão %s publicada\n",
                         manifest["version"].get<std::string>().c_str());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "hlv-devserver: não publiquei a versão: %s\n", error.what());
            return 1;
        }
    }
    if (server.start(port) <= 0) {
        std::fprintf(stderr, "hlv-devserver: a porta %d não está livre\n", port);
        return 1;
    }
    std::printf("%s\n", server.base().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!stopRequested) ::pause();
    server.stop();
    return 0;
}
