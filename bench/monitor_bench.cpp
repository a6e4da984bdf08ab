// The system monitor's cost, for bench/monitor_vs_ps.sh:
//   monitor_bench sample ROUNDS   the mean seconds of one sample: SystemStats::update plus one
//                                 whole process-sampler pass, on this thread
//   monitor_bench load SECONDS    both every second for SECONDS; the share of one core this
//                                 process used (user + system time over wall time)
//   monitor_bench parts SECONDS   where that time goes: every second, the processor time of
//                                 SystemStats::update and of one reading of the process table
//                                 (the pass less its naming and sums), as milliseconds per second

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/processor_share.h"
#include "main/monitor/proc_sampler.h"
#include "main/monitor/system_stats.h"
#include "platform/host/processes.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: monitor_bench sample RODADAS | load SEGUNDOS | parts SEGUNDOS\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    std::string mode = argv[1];
    int count = std::atoi(argv[2]);
    SystemStats stats;
    auto sampler = std::make_shared<ProcSampler>();
    sampler->pass();  // names cached, as in the running app after its first pass
    size_t rows = 0;
    if (mode == "sample") {
        auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < count; ++round) {
            stats.update();
            rows = sampler->pass().size();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.9f %zu\n", seconds / count, rows);
        return 0;
    }
    if (mode == "load") {
        auto start = std::chrono::steady_clock::now();
        double before = bench::processorSeconds();
        for (int second = 0; second < count; ++second) {
            stats.update();
            rows = sampler->pass().size();
            std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.6f %zu\n", (bench::processorSeconds() - before) / wall, rows);
        return 0;
    }
    if (mode == "parts") {
        // A reader of its own, the sampler's let go: two readers would each see the other's
        // descriptors come and go.
        sampler.reset();
        platform::ProcessReader reader;
        rows = reader.read().size();
        double statsTime = 0, readTime = 0;
        auto start = std::chrono::steady_clock::now();
        for (int second = 0; second < count; ++second) {
            double at = bench::threadSeconds();
            stats.update();
            double updated = bench::threadSeconds();
            rows = reader.read().size();
            statsTime += updated - at;
            readTime += bench::threadSeconds() - updated;
            std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));
        }
        auto perSecond = [count](double seconds) { return seconds * 1000 / count; };
        std::printf("%.3f %.3f %zu\n", perSecond(statsTime), perSecond(readTime), rows);
        return 0;
    }
    std::fprintf(stderr, "modo desconhecido: %s\n", mode.c_str());
    return 2;
}
