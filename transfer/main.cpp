/*
 * Runs one job built from the command line, or prints the usage line and returns 2 when parsing
 * fails.
 */
#include <cstdio>

#include "transfer/args.h"
#include "transfer/job.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto args = Args::parse(arguments, homeFolder());
    if (!args) {
        std::fputs(usageLine, stdout);
        return 2;
    }
    Job job(std::move(*args));
    job.run();
    return 0;
}
