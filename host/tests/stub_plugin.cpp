// A stand-in kelvix module for the host's tests: it speaks the same ABI but
// behaves as KELVIX_STUB_MODE says, including ways the real module never does
// (refusing the handshake, never answering). With
// KELVIX_STUB_TRACE set it appends each call it receives to that file.
//
// Modes: "reading" (default: one reading of two sensors per request),
// "outdated" (presents revision 8.54), "newer" (9.0), "bad_abi" (init 2),
// "no_hooks" (init 0 without hooks), "silent" (never answers),
// "odd_names" (names that need escaping in JSON), "quoted_names" (names
// performance data must quote: a quote, "=", "|", a line break),
// "crash_in_init" (SIGSEGV), "hang_in_init" (init never returns).
#include "kelvix/kelvix.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

host_api* host = nullptr;
std::string mode;
int pending = 0;

void trace(const std::string& entry)
{
    const char* file = std::getenv("KELVIX_STUB_TRACE");
    if (!file || !*file)
        return;
    if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s\n", entry.c_str());
        std::fclose(out);
    }
}

struct unload_tracer {
    ~unload_tracer() { trace("unload"); }
} tracer;

const char* const option_names[] = {"interface", "gettemp", nullptr};

int32_t KELVIX_ABI stub_shutdown()
{
    trace("shutdown");
    return 0;
}

void KELVIX_ABI stub_poll()
{
    for (; pending > 0; --pending) {
        if (mode == "odd_names") {
            host->emit(KELVIX_EVENT_READING, "sd", "stub \"odd\"", 3);
            host->emit(KELVIX_EVENT_SENSOR, "sffd", "quote \" and back\\slash", 20.0, 0.0, 1);
            host->emit(KELVIX_EVENT_SENSOR, "sffd", "tab\tnew\nline\x01", 21.0, 0.0, 2);
            host->emit(KELVIX_EVENT_SENSOR, "sffd", "caf\xC3\xA9 \xC2\xB0", 22.0, 0.0, 3);
        } else if (mode == "quoted_names") {
            // What performance-data labels must quote or escape.
            host->emit(KELVIX_EVENT_READING, "sd", "stub", 3);
            host->emit(KELVIX_EVENT_SENSOR, "sffd", "it's hot", 30.0, 0.0, 1);
            host->emit(KELVIX_EVENT_SENSOR, "sffd", "a=b c", 31.0, 0.0, 2);
            host->emit(KELVIX_EVENT_SENSOR, "sffd", "pipe|and\nline", 32.0, 0.0, 3);
        } else {
            // An event the host does not know comes first; it must be skipped.
            host->emit(99, "dsf", 7, "noise", 1.0);
            host->emit(KELVIX_EVENT_READING, "sd", "stub", 2);
            host->emit(KELVIX_EVENT_SENSOR, "sffd", "probe a", 40.3, 0.0, 1);
            host->emit(KELVIX_EVENT_SENSOR, "sffd", "probe b", -5.5, 0.0, 2);
        }
    }
}

bool KELVIX_ABI stub_option(const char* name, const char* value)
{
    if (std::strcmp(name, "interface") == 0) {
        trace(std::string("option interface=") + value);
        return true;
    }
    if (std::strncmp(name, "gettemp", 7) != 0)
        return false;
    trace("option gettemp");
    if (mode == "silent")
        return true;
    pending = 1;
    return true;
}

} // namespace

extern "C" KELVIX_EXPORT int32_t KELVIX_ABI init(host_api* host_record, plugin_info* info)
{
    host = host_record;
    const char* chosen = std::getenv("KELVIX_STUB_MODE");
    mode = chosen && *chosen ? chosen : "reading";
    trace("init");
    if (mode == "bad_abi")
        return KELVIX_INIT_BAD_HOST_ABI;
    if (mode == "crash_in_init")
        std::raise(SIGSEGV);
    if (mode == "hang_in_init") {
        for (;;)
            pause(); // as a blocked open would: a caught signal does not end it
    }

    interface_revision revision{8, 55};
    if (mode == "outdated")
        revision = {8, 54};
    if (mode == "newer")
        revision = {9, 0};
    if (!host->check_revision(&revision)) {
        host->print("plugin kelvix is oudated, please get a newer version");
        return KELVIX_INIT_OUTDATED;
    }
    info->version_a[0] = 0;
    info->version_a[1] = 0;
    info->version_a[2] = 1;
    info->version_b[0] = 0;
    info->version_b[1] = 0;
    info->version_b[2] = 2;
    info->revision = "5ab0c0d";
    if (mode == "no_hooks")
        return KELVIX_INIT_OK;
    info->on_shutdown = stub_shutdown;
    info->on_poll = stub_poll;
    info->on_option = stub_option;
    info->option_names = option_names;
    return KELVIX_INIT_OK;
}
