// The Date header the live page judges staleness by: leap days, century
// rules and the ends of a day.
#include "serve/http_date.h"

#include <gtest/gtest.h>

namespace kelvix::host::serve {
namespace {

TEST(http_date, writes_imf_fixdate_in_gmt)
{
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"}, // 2000 is a leap year
        {951868799, "Tue, 29 Feb 2000 23:59:59 GMT"},
        {1798244415, "Sat, 26 Dec 2026 00:20:15 GMT"},
        {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"}, // 2100 is not
        {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_date(c.seconds), c.text) << c.seconds;
}

} // namespace
} // namespace kelvix::host::serve
