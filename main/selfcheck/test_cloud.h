#pragma once
// "--test-cloud EMAIL PASSWORD": the application's own services, built as the running program
// builds them but never started, checked end to end against the server in use.

#include <memory>
#include <string>

class App;

// The application through its initialiser only, with the back-links of the four services the
// checks reach: the cloud panel, the sync engine, the drive node and the updater.
std::shared_ptr<App> checkedApp();

// Runs the checks, printing one line each on standard output, and ends the process: status 0
// after "Tudo certo no app.", 1 at the first failure or without "HLV_BASE" and "HLV_APP" in the
// environment. "HLV_IA" in the environment (any value) adds the assistant's check.
[[noreturn]] void testCloud(const std::string& email, const std::string& password);

// Ends the run: standard output flushed, then the process leaves at once, without destructors
// that would run under a live event loop.
[[noreturn]] void endRun(int status);
