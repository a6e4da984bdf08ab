/*
 * Checks relativeDate against a fixed "now", so the expected Portuguese texts do not depend on the
 * day the tests run.
 */
#include "main/sync/relative_date.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Reads the parts as local time. struct tm counts years from 1900 and months from 0, and -1 for
// tm_isdst lets mktime work out daylight saving.
std::chrono::system_clock::time_point at(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

TEST(RelativeDate, WritesTheLargestWholeUnitInPortuguese) {
    using namespace std::chrono_literals;
    const auto now = at(2026, 3, 15, 12, 0, 0);
    struct Case {
        std::chrono::system_clock::time_point then;
        const char* text;
    };
    // Rows sit on both sides of unit limits: 119 s is still 1 minute, 13 days are 1 week and 14
    // are 2. Months follow the calendar: 15 February to 15 March is a month after only 28 days.
    const Case cases[] = {
        {now - 1s, "há 1 segundo"},
        {now - 45s, "há 45 segundos"},
        {now - 60s, "há 1 minuto"},
        {now - 119s, "há 1 minuto"},
        {now - 5min, "há 5 minutos"},
        {now - 59min - 59s, "há 59 minutos"},
        {now - 1h, "há 1 hora"},
        {now - 23h - 59min, "há 23 horas"},
        {at(2026, 3, 14, 12), "há 1 dia"},
        {at(2026, 3, 9, 12), "há 6 dias"},
        {at(2026, 3, 8, 12), "há 1 semana"},
        {at(2026, 3, 2, 12), "há 1 semana"},
        {at(2026, 3, 1, 12), "há 2 semanas"},
        {at(2026, 2, 15, 12), "há 1 mês"},
        {at(2025, 12, 15, 12), "há 3 meses"},
        {at(2025, 3, 15, 12), "há 1 ano"},
        {at(2025, 3, 15, 12, 0, 1), "há 11 meses"},
        {at(2023, 1, 1, 12), "há 3 anos"},
        {now + 5min, "em 5 minutos"},
        {at(2026, 3, 17, 12), "em 2 dias"},
    };
    for (const auto& c : cases) EXPECT_EQ(relativeDate(c.then, now), c.text);
}

TEST(RelativeDate, AMonthEndCountsAgainstTheShorterMonth) {
    // One month after 31 January 2026 is taken as 28 February, so the 28th completes a month,
    // while the 27th is 27 days on, or 3 whole weeks.
    EXPECT_EQ(relativeDate(at(2026, 1, 31), at(2026, 3, 1)), "há 1 mês");
    EXPECT_EQ(relativeDate(at(2026, 1, 31), at(2026, 2, 28)), "há 1 mês");
    EXPECT_EQ(relativeDate(at(2026, 1, 31), at(2026, 2, 27)), "há 3 semanas");
}

}  // namespace
