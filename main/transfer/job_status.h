#pragma once
// The application's reading of the worker's "status.json": one plain record, decoded strictly
// (every required key present with its type, or the whole file counts as unreadable).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct JobStatus {
    std::string name = "-";
    std::string src;
    std::string dst;
    int32_t pid = 0;
    std::string state = "iniciando";
    std::string message;
    std::string part;
    int64_t parts_done = 0;
    int64_t parts_total = 0;
    int64_t files_total = 0;
    int64_t files_done = 0;
    double bytes_done = 0;
    double total_bytes = 0;
    int64_t failures = 0;
    std::optional<std::vector<std::string>> tops_done;
    std::optional<double> tops_done_gb;
    std::optional<double> need_gb;

    // The record of a status file: a JSON object holding the 14 required keys, texts as strings
    // and numbers as numbers (integral for the integer fields, `pid` within 32 bits); the three
    // optional ones missing, null or of their type. Other keys are ignored. None for anything
    // else.
    static std::optional<JobStatus> decode(std::string_view json);
    // The same keys, the optional ones left out when absent.
    std::string encode() const;

    bool operator==(const JobStatus&) const = default;
};
