#include "main/sync/relative_date.h"

#include <ctime>

namespace {

struct Unit {
    const char* one;
    const char* many;
};

// Calendar distance between two local times, counted the way a calendar adds units:
// whole years first, then months, weeks, days, hours, minutes and seconds.
struct Distance {
    long long value[7] = {};  // years, months, weeks, days, hours, minutes, seconds
};

std::tm local(std::time_t moment) {
    std::tm parts{};
    ::localtime_r(&moment, &parts);
    return parts;
}

// `from` moved on by `years` and `months`, the day clamped to the end of a shorter month.
std::time_t addMonths(const std::tm& from, long long months) {
    std::tm moved = from;
    long long total = from.tm_mon + months;
    moved.tm_year = from.tm_year + static_cast<int>(total >= 0 ? total / 12 : (total - 11) / 12);
    moved.tm_mon = static_cast<int>(((total % 12) + 12) % 12);
    std::tm probe = moved;
    probe.tm_mday = 1;
    probe.tm_mon += 1;
    probe.tm_mday = 0;  // the last day of the month in `moved`
    probe.tm_isdst = -1;
    std::mktime(&probe);
    if (moved.tm_mday > probe.tm_mday) moved.tm_mday = probe.tm_mday;
    moved.tm_isdst = -1;
    return std::mktime(&moved);
}

std::time_t addDays(const std::tm& from, long long days) {
    std::tm moved = from;
    moved.tm_mday += static_cast<int>(days);
    moved.tm_isdst = -1;
    return std::mktime(&moved);
}

Distance distance(std::time_t early, std::time_t late) {
    Distance result;
    std::tm start = local(early);
    // Months (years are twelve of them) that fit without passing `late`.
    long long months = 0;
    {
        std::tm end = local(late);
        months = (end.tm_year - start.tm_year) * 12LL + (end.tm_mon - start.tm_mon);
        while (months > 0 && addMonths(start, months) > late) --months;
    }
    result.value[0] = months / 12;
    result.value[1] = months % 12;
    std::tm base = local(addMonths(start, months));
    long long days = 0;
    while (addDays(base, days + 1) <= late) ++days;
    result.value[2] = days / 7;
    result.value[3] = days % 7;
    long long seconds = static_cast<long long>(late - addDays(base, days));
    result.value[4] = seconds / 3600;
    result.value[5] = seconds % 3600 / 60;
    result.value[6] = seconds % 60;
    return result;
}

}  // namespace

std::string relativeDate(std::chrono::system_clock::time_point then, std::chrono::system_clock::time_point now) {
    static const Unit units[7] = {{"ano", "anos"},   {"mês", "meses"},      {"semana", "semanas"},  {"dia", "dias"},
                                  {"hora", "horas"}, {"minuto", "minutos"}, {"segundo", "segundos"}};
    using std::chrono::system_clock;
    std::time_t a = system_clock::to_time_t(then);
    std::time_t b = system_clock::to_time_t(now);
    bool ahead = a > b;
    Distance gap = ahead ? distance(b, a) : distance(a, b);
    for (int i = 0; i < 7; ++i) {
        long long count = gap.value[i];
        if (count == 0) continue;
        std::string amount = std::to_string(count) + " " + (count == 1 ? units[i].one : units[i].many);
        return ahead ? "em " + amount : "há " + amount;
    }
    return "em 0 segundos";
}
