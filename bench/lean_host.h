// A host record that does as little as a host can: emit counts events, print
// and log count messages. For benchmarks, where the recording test host's own
// bookkeeping would be most of what is measured.
#pragma once

#include "platform.h"
#include "recording_host.h"

#include "kelvix/kelvix.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kelvix::bench {

struct lean_host {
    static inline std::atomic<std::uint64_t> events{0};
    static inline std::atomic<std::uint64_t> readings{0};
    static inline std::atomic<std::uint64_t> messages{0};

    host_api api{KELVIX_HOST_ABI_VERSION, 0, log, print, check, emit};
    plugin_info info{};
    platform::library_handle library = nullptr;

    bool load()
    {
        std::string error;
        library = test::load_and_init(api, info, error);
        return library != nullptr;
    }
    ~lean_host()
    {
        if (info.on_shutdown)
            info.on_shutdown();
        platform::library_close(library);
    }

    // One request, then on_poll in a spin until its reading has arrived.
    void read_once()
    {
        const std::uint64_t before = readings.load(std::memory_order_relaxed) + messages.load();
        info.on_option("gettemp", "");
        while (readings.load(std::memory_order_relaxed) + messages.load() == before)
            info.on_poll();
    }

    static std::int32_t KELVIX_ABI log(std::int32_t, const char*)
    {
        ++messages;
        return 0;
    }
    static std::int32_t KELVIX_ABI print(const char*, ...)
    {
        ++messages;
        return 0;
    }
    static bool KELVIX_ABI check(const interface_revision*) { return true; }
    static std::int32_t KELVIX_ABI emit(std::int32_t number, const char*, ...)
    {
        events.fetch_add(1, std::memory_order_relaxed);
        if (number == KELVIX_EVENT_READING)
            readings.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

} // namespace kelvix::bench
