#pragma once
// What the assistant is told of this machine and the application with every question: the
// machine and its load, the heaviest applications, the reclaimable junk, keep-awake, the active
// transfer and the start of its final report, one line each, in plain Portuguese. It measures
// nothing itself: every value is the one the services hold at that moment. Main thread.

#include <string>

class SystemStats;
class ProcSampler;
class CareScan;
class Caffeine;
class Model;

std::string assistantContext(const SystemStats& stats, const ProcSampler& procs, const CareScan& care,
                             const Caffeine& caffeine, const Model& model);
