// An HTTP Date header's value (RFC 9110's IMF-fixdate), from seconds since
// 1970: plain arithmetic, no C library calendar, so any thread may call it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelvix::host::serve {

inline std::string http_date(std::int64_t unix_seconds)
{
    static const char* const weekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}; // 1970-01-01: a Thursday
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (unix_seconds < 0)
        unix_seconds = 0;
    const std::int64_t days = unix_seconds / 86400;
    const std::int64_t second_of_day = unix_seconds % 86400;
    // Days to a civil date, counting in 400-year eras from 0000-03-01.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t day_of_era = z - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153; // 0: March
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekdays[days % 7], static_cast<int>(day),
                  months[month - 1], static_cast<int>(year), static_cast<int>(second_of_day / 3600),
                  static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
    return text;
}

} // namespace kelvix::host::serve
