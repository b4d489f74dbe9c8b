// How many times slower than a native build the tests run here: every
// bounded wait of a test that may meet a slow build is multiplied by it.
// The build sets it (KELVIX_TEST_TIME_SCALE in cmake/testing.cmake: higher
// under the sanitizers); the environment variable of that name overrides
// it for one run, on a slow or loaded machine.
#pragma once

#include <cstdlib>

namespace kelvix::test {

inline double test_time_scale()
{
    if (const char* given = std::getenv("KELVIX_TEST_TIME_SCALE")) {
        char* end = nullptr;
        const double scale = std::strtod(given, &end);
        if (end != given && *end == '\0' && scale >= 1 && scale <= 100)
            return scale;
    }
#if defined(KELVIX_TEST_TIME_SCALE)
    return KELVIX_TEST_TIME_SCALE;
#else
    return 1;
#endif
}

} // namespace kelvix::test
