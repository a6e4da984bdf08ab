#pragma once
// The checks of "--test-cloud" in their fixed order: the account and the two-way sync of a fresh
// cloud folder, the website changing the account's files, transfers cut and resumed, the drive
// node played from the website's side, and the assistant, the updater and the sign-out.

#include <cstddef>
#include <string>

#include "main/selfcheck/harness.h"

class App;
class Assistant;
class HDNode;
class Updater;

// What every case works on, fixed when the run starts.
struct CheckValues {
    std::string email;
    std::string password;
    std::string cloudRoot;   // the data folder + "/nuvem"
    std::string shareRoot;   // the data folder + "/hd"
    std::string appBundle;   // the install folder the updater's check replaces
    bool assistant = false;  // "HLV_IA" is in the environment: the assistant is asked too

    // The data folder that holds the cloud folder and the share root.
    std::string dataFolder() const { return shareRoot.substr(0, shareRoot.rfind('/')); }
};

// The wrong password of the first check: refused by any server for any real account.
inline constexpr const char* wrongPassword = "senha-errada";

// The last line of a run in which every check passed.
inline constexpr const char* allPassed = "Tudo certo no app.";

// The 200 MiB block the transfer and drive checks move: zeros, with (31·k) mod 256 at each
// offset 4096·k, so a part in the wrong place or a tail appended twice shows. A larger block of
// the same pattern starts with this one.
inline constexpr size_t blockSize = 209715200;
std::string testBlock(size_t size = blockSize);

// The stretches of a run, in their order.
enum class Stretch { account, server, transfer, drive, last };

// Runs the cases from the stretch `from` on (the whole run by default; from a later one, the
// account must be signed in) with `app`'s services and returns the run's exit status: 1 at the
// first failure (its lines written), 0 after the last line.
int runCases(Harness& check, const CheckValues& values, App& app, Stretch from = Stretch::account);

// The stretches of the run, in order; each throws Harness::End at its first failure.
void accountCases(Harness& check, const CheckValues& values);
void serverCases(Harness& check, const CheckValues& values);
void transferCases(Harness& check, const CheckValues& values, const std::string& block);
void driveCases(Harness& check, const CheckValues& values, HDNode& node, const std::string& block);
// Ends with the line `allPassed`.
void lastCases(Harness& check, const CheckValues& values, Assistant& assistant, Updater& updater);
