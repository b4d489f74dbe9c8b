/*
 * Ends the process on a failed STRTOOL_CHECK, flushing the message first because abort() need not.
 */
#include "strtool_check.h"

#include <cstdio>
#include <cstdlib>

void strtool_check_failed(const char* text, const char* file, int line, const char* function)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, text);
    std::fflush(stderr);
    std::abort();
}
