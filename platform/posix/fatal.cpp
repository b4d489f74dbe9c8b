/*
 * Reports a load error and flushes it before abort(), which need not flush streams.
 */
#include "platform.h"

#include <cstdio>
#include <cstdlib>

namespace kelvix::platform {

void fatal_load_error(const char* text)
{
    std::fprintf(stderr, "Error: %s\n", text);
    std::fflush(stderr);
    std::abort();
}

} // namespace kelvix::platform
