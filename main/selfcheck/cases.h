#pragma once
// The checks of "--test-cloud" in their fixed order: the account and the two-way sync of a fresh
// cloud folder, then the website changing the account's files.

#include <string>

#include "main/selfcheck/harness.h"

// What every case works on, fixed when the run starts.
struct CheckValues {
    std::string email;
    std::string password;
    std::string cloudRoot;  // the data folder + "/nuvem"
    std::string shareRoot;  // the data folder + "/hd"
    std::string appBundle;  // the install folder the updater's check replaces
};

// The wrong password of the first check: refused by any server for any real account.
inline constexpr const char* wrongPassword = "senha-errada";

// The line that ends a run once the checks this version has are done.
inline constexpr const char* notAvailableYet = "o restante do teste não está disponível nesta versão";

// Runs every case on `check` and returns the run's exit status: 1 at the first failure (its
// lines written), 2 after the last check this version has.
int runCases(Harness& check, const CheckValues& values);

// The stretches of the run, in order; each throws Harness::End at its first failure.
void accountCases(Harness& check, const CheckValues& values);
void serverCases(Harness& check, const CheckValues& values);
