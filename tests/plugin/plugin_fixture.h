// Shared by the module's tests: a fresh module per test, loaded by the
// recording host with the stand-in providers linked in (so their control
// entries reach the instance the module loads).
#pragma once

#include "fake_control.h"
#include "fake_records.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace kelvix::test {

inline void script_gpu(const std::vector<std::int32_t>& values, std::int32_t result)
{
    fake_nvsdk_script(values.data(), static_cast<std::int32_t>(values.size()), result);
}

// Waits (without polling the plugin) until `done()` holds; a hang guard,
// not a timing check.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Makes the worker read `calls` once more, without polling: for tests that
// queue several readings before the host takes them. A request that finds
// the worker still inside the previous read is dropped by design, and
// without a poll nothing shows when that read is over, so the request is
// repeated until the source has been called. A repeat that lands just after
// that read is heard as well, so now and then the worker reads twice: tests
// tell such readings apart by the stand-ins' signatures, not by a count.
// Everywhere else one request after each outcome is enough.
template <typename Calls>
bool request_one_read(recording_host& host, Calls calls)
{
    const auto target = calls() + 1;
    return wait_until([&] {
        if (calls() >= target)
            return true;
        host.option("gettemp");
        return false;
    });
}

class plugin_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_coretemp_set_delay_ms(0);
        fake_nvsdk_set_delay_ms(0);
        fake_coretemp_sign_answers(false);
        fake_nvsdk_sign_answers(false);
        coretemp_record().cpus(1).cores(2).temperature(0, 40).temperature(1, 41).script(true);
        script_gpu({}, 0);
        ASSERT_TRUE(host.load());
        ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    }

    void TearDown() override
    {
        host.shutdown();
        host.unload();
    }

    // Selects a source and takes one reading (or message).
    void read_from(const char* source)
    {
        ASSERT_TRUE(host.option("interface", source));
        ASSERT_TRUE(host.request_and_wait());
    }

    recording_host host;
};

} // namespace kelvix::test
