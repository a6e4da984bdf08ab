// hlv-selfcheck-app: the program's own entry, trusting the release key of the test that runs it
// (HLV_TEST_RELEASE_KEY, the base64 of a public key the test made) instead of the built-in one.
// Only the tests build it; it is never installed or bundled.

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/app/updater.h"

// Every header the entry includes is in already: only the entry's own `main` is renamed.
#define main programEntry
#include "main/app/main.cpp"
#undef main

int main(int argc, char** argv) {
    const char* key = std::getenv("HLV_TEST_RELEASE_KEY");
    Updater::publicKey = key ? key : "";
    return programEntry(argc, argv);
}
