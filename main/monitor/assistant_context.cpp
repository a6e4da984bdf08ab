/*
 * Collects finished pieces of text in one list, from the machine down to the transfer's report,
 * and joins them with line breaks at the end. The machine and keep-awake pieces are always there;
 * the others are added only when their service has something to tell. The values come from the
 * objects passed in, except the report, which is read from the job's folder at each call.
 */
#include "main/monitor/assistant_context.h"

#include <cmath>
#include <vector>

#include "main/design/design.h"
#include "main/monitor/caffeine.h"
#include "main/monitor/care_scan.h"
#include "main/monitor/proc_sampler.h"
#include "main/monitor/system_stats.h"
#include "main/transfer/model.h"
#include "platform/fs/fs.h"
#include "platform/fs/unicode_text.h"

namespace {

// Numbers never go through the process locale (Qt sets LC_NUMERIC from the user's, which would
// write "1,5"): rounded with `fixedText`, or truncated toward zero where the text says "whole".
std::string rounded(double value, int decimals = 0) {
    return fixedText(value, decimals);
}
// Cuts instead of rounding: 1999.9 gives "1999", where `rounded` is meant to give "2000".
std::string whole(double value) {
    return fixedText(std::trunc(value), 0);
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
    return text;
}

// Searched for byte by byte in the report; a report without this exact heading just adds no list
// of missing files.
constexpr const char* missingHeading = "Faltando (até 100):";

}  // namespace

std::string assistantContext(const SystemStats& stats, const ProcSampler& procs, const CareScan& care,
                             const Caffeine& caffeine, const Model& model) {
    std::vector<std::string> lines;
    // A name the machine did not give is left out with its separator, never shown as ", ,".
    std::vector<std::string> machine;
    for (const std::string& name : {stats.cpuName, stats.gpuName})
        if (!name.empty()) machine.push_back(name);
    // Always added, so the list is never empty even when both names are.
    machine.push_back(rounded(stats.memTotal / 1e9) + " GB de RAM");
    // Gigabytes are decimal here: 17179869184 bytes of memory read as 17 GB. The loads are
    // fractions, so 0.42 becomes 42%.
    lines.push_back("Computador: " + joined(machine, ", ") + ". CPU " + rounded(stats.cpu * 100) + "%, GPU " +
                    rounded(stats.gpu * 100) + "% (" + rounded(stats.gpuTemp) + "°C), memória " +
                    rounded(stats.memUsed / 1e9, 1) + " de " + rounded(stats.memTotal / 1e9) + " GB (swap " +
                    rounded(stats.swapUsed / 1e9, 1) + " GB), disco: " + gbs(stats.diskFree) + " livres de " +
                    gbs(stats.diskTotal) + ".");

    std::vector<std::string> busiest, largest;
    // The member pointer picks the figure to rank by, at most four applications each time. An
    // application's load is printed as it stands, without the factor of 100 used for the
    // machine's.
    for (const auto& app : procs.top(&AppUse::cpu, 4)) busiest.push_back(app.name + " " + rounded(app.cpu) + "%");
    for (const auto& app : procs.top(&AppUse::mem, 4)) largest.push_back(app.name + " " + whole(app.mem / 1e6) + " MB");
    if (!busiest.empty()) {
        lines.push_back("Mais CPU: " + joined(busiest, ", ") + ". Mais memória: " + joined(largest, ", ") + ".");
    }

    if (!care.items.empty()) {
        std::vector<std::string> junk;
        // From 1e9 bytes on the size is cut to whole gigabytes, so 2.9e9 shows as "2 GB"; smaller
        // sizes keep the finer wording of `gbs`.
        for (const auto& item : care.items)
            junk.push_back(item.name + " " + (item.bytes < 1e9 ? gbs(item.bytes) : whole(item.bytes / 1e9) + " GB"));
        lines.push_back("Acumulado limpável: " + joined(junk, ", "));
    }

    lines.push_back(std::string("Café (não dormir): ") +
                    (caffeine.isOn() ? "ligado, faltam " + caffeine.remainingText() : "desligado") + ".");

    if (model.jobDir) {
        const JobStatus& st = model.st;
        lines.push_back("Transferência " + st.name + ": " + st.src + " → " + st.dst +
                        ". Estado: " + model.lookInfo().label + (st.message.empty() ? "" : " (" + st.message + ")") +
                        ". " + gbsPair(st.bytes_done, st.total_bytes, " de ") + ", " + std::to_string(st.files_done) +
                        " de " + std::to_string(st.files_total) + (st.files_total == 1 ? " arquivo" : " arquivos") +
                        ", parte " + std::to_string(st.parts_done) + "/" + std::to_string(st.parts_total) +
                        ", falhas " + std::to_string(st.failures) + ".");
        // The report while the job runs is absent; one that is not text is left out alike.
        auto report = platform::readFile(*model.jobDir + "/relatorio.txt");
        if (report && platform::isUTF8(*report)) {
            std::vector<std::string> first;
            size_t at = 0;
            // Takes up to twelve lines that are not empty; blank ones are skipped without being
            // counted. In "a\n\nb" the empty stretch at 2 adds nothing, "b" ends at the text's end
            // for want of a line break, and `at` then becomes 5, past the size of 4, which ends
            // the loop.
            while (first.size() < 12 && at <= report->size()) {
                size_t end = report->find('\n', at);
                if (end == std::string::npos) end = report->size();
                if (end > at) first.push_back(report->substr(at, end - at));
                at = end + 1;
            }
            lines.push_back("Relatório final:\n" + joined(first, "\n"));
            // Looks through the whole report, not just the lines taken above, so a list further
            // down is still told. The cut counts whole characters as a reader sees them and so
            // splits none.
            if (size_t missing = report->find(missingHeading); missing != std::string::npos) {
                lines.push_back(platform::firstGraphemes(std::string_view(*report).substr(missing), 600));
            }
        }
    }
    return joined(lines, "\n");
}
