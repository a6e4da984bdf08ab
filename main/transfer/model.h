#pragma once
// The active transfer job as the application sees it. The copy worker runs on its own and
// speaks only through its job folder: every 3 s the model reads "status.json", asks whether
// the worker still runs, and turns both into one display state (`Look`). It also measures the
// free space of the home folder's file system, keeps the progress samples that speed and time
// left are measured from, and reads and writes the run-time controls of "control.json" (the
// worker reads them). The texts every window shows of the job come from here too. Main thread
// only.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/design/design.h"
#include "main/transfer/job_status.h"
#include "main/transfer/look.h"

class Model {
public:
    struct Sample {
        std::chrono::system_clock::time_point date;
        double bytes = 0;
        double files = 0;
    };
    struct Rates {
        double bytes = 0;  // per second
        double files = 0;  // per second
    };
    struct LookInfo {
        std::string label;
        Color color;
    };

    // Samples older than this (relative to the newest reload) are dropped.
    static constexpr double sampleWindow = 900;

    std::optional<std::string> jobDir;  // the active job folder, from "active_job.txt"
    JobStatus st;                       // the last status decoded
    Look look = Look::none;
    std::vector<Sample> samples;  // oldest first
    double macFree = 0;           // bytes available on the home folder's file system

    // Reads the pointer, the free space, the status and the worker's liveness again.
    void reload();

    // The job knows its total size: progress and time left count bytes, else files.
    bool usesBytes() const { return st.total_bytes > 0; }
    // 0...1 (capped at 1).
    double fraction() const;
    // From the oldest and the newest sample, once they are 60 s apart.
    std::optional<Rates> rates() const;
    // Seconds left.
    std::optional<double> eta() const;

    // "control.json" of the active job; empty without a job, a file, or an object in it.
    nlohmann::json control() const;
    // Merges `changes` into "control.json" of the active job; nothing without one.
    void writeControl(const nlohmann::json& changes) const;
    // The same for the job folder `folder`: a job that was active when the user was asked keeps
    // the answer even when another became active meanwhile. The file is replaced whole, so the
    // worker never reads a half-written one; a damaged file gives way to the changes alone.
    static void writeControl(const std::string& folder, const nlohmann::json& changes);

    // The texts of the job for every window (model_texts.cpp).
    LookInfo lookInfo() const;
    // `shortForm`: the forms for little room (the compact panel).
    std::string line(bool shortForm) const;
    std::pair<std::string, std::string> alertText() const;  // title, body
    bool needsAlert() const;
    std::string amountText() const;

    // Whether the worker of `folder` runs as process `pid`: the process exists and its command
    // line holds "--job" and that folder (a pid that now belongs to another program, after a
    // reboot, does not count).
    static bool workerRuns(int pid, const std::string& folder);
};

// The state a status's `state` text and the worker's liveness give.
Look lookOf(const std::string& state, bool running);
