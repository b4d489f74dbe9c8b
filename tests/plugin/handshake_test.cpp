/*
 * Checks the init handshake and which host record the module's later calls reach. The tests call
 * init with altered records, then drive the hooks it returned. The worker prints on its own
 * thread, so the tests wait for second_host's atomics to change; these are static and outlive a
 * test, so they are reset before the calls being watched.
 */
#include "plugin_fixture.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

using namespace kelvix::test;

namespace {

// A known nonzero pattern in every byte makes a field show up as changed even if init only zeroes
// it.
plugin_info filled_with(unsigned char byte)
{
    plugin_info info;
    std::memset(&info, byte, sizeof info);
    return info;
}

// A second host record whose print only notes the format it was given and
// whose emit only counts.
struct second_host {
    // Keeps the pointer, not a copy, so the text must still exist when a test compares it.
    static std::int32_t KELVIX_ABI print(const char* format, ...)
    {
        last_format.store(format);
        return 0;
    }
    static std::int32_t KELVIX_ABI emit(std::int32_t, const char*, ...)
    {
        ++emits;
        return 0;
    }
    // Static because the host record holds plain function pointers with no object to pass; atomic
    // because the worker's thread writes what the test's thread reads.
    static inline std::atomic<const char*> last_format{nullptr};
    static inline std::atomic<int> emits{0};
};

// Waits for `done`: a guard against hangs, not a timing check.
template <typename Done>
bool wait_for(Done done)
{
    // At least 1 ms a round, so it gives up after 20 seconds or somewhat more.
    for (int i = 0; i < 20000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class handshake_test : public ::testing::Test {
protected:
    // A failed load skips the test body, so the tests may count on a loaded module.
    void SetUp() override { ASSERT_TRUE(host.load()); }
    recording_host host;
};

TEST_F(handshake_test, other_abi_versions_are_refused_without_calling_the_host)
{
    // 0 and 2 are the neighbours of the accepted version 1; -1 covers a negative number.
    for (std::int32_t version : {0, 2, -1}) {
        host.api.abi_version = version;
        plugin_info info = filled_with(0xAB);
        const plugin_info before = info;
        EXPECT_EQ(host.init(&host.api, &info), KELVIX_INIT_BAD_HOST_ABI) << version;
        EXPECT_EQ(host.host_calls(), 0) << version;
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << version;
    }
}

TEST_F(handshake_test, rejected_revision_prints_once_and_leaves_info_untouched)
{
    host.accept_revision = false;
    plugin_info info = filled_with(0x5A);
    const plugin_info before = info;
    EXPECT_EQ(host.init(&host.api, &info), KELVIX_INIT_OUTDATED);
    ASSERT_EQ(host.prints().size(), 1u);
    EXPECT_EQ(host.prints()[0].format, "plugin kelvix is oudated, please get a newer version");
    EXPECT_EQ(host.check_revision_calls(), 1);
    EXPECT_EQ(host.last_revision().major, 8);
    EXPECT_EQ(host.last_revision().minor, 55);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

TEST_F(handshake_test, success_fills_the_plugin_fields_and_keeps_the_host_words)
{
    plugin_info info = filled_with(0xC3);
    const plugin_info before = info;
    ASSERT_EQ(host.init(&host.api, &info), KELVIX_INIT_OK);
    EXPECT_EQ(host.check_revision_calls(), 1);
    EXPECT_TRUE(host.prints().empty());

    // These must still hold the 0xC3 fill, as init may not write the host's own words.
    EXPECT_EQ(std::memcmp(info.host_words, before.host_words, sizeof info.host_words), 0);
    EXPECT_EQ(info.host_word_11, before.host_word_11);
    EXPECT_EQ(std::vector<std::int32_t>(info.version_a, info.version_a + 3), (std::vector<std::int32_t>{0, 4, 8}));
    EXPECT_EQ(std::vector<std::int32_t>(info.version_b, info.version_b + 3), (std::vector<std::int32_t>{0, 8, 0}));
    ASSERT_NE(info.revision, nullptr);
    EXPECT_TRUE(std::regex_match(info.revision, std::regex("[0-9a-f]{7}"))) << info.revision;
    EXPECT_NE(info.on_shutdown, nullptr);
    EXPECT_NE(info.on_poll, nullptr);
    EXPECT_NE(info.on_option, nullptr);
    ASSERT_NE(info.option_names, nullptr);
    EXPECT_STREQ(info.option_names[0], "interface");
    EXPECT_STREQ(info.option_names[1], "gettemp");
    // The null entry ends the list, so a host can walk it without a count.
    EXPECT_EQ(info.option_names[2], nullptr);
    EXPECT_EQ(info.on_shutdown(), 0);
}

// The host record is stored first, so the worker's messages reach the host
// of the latest init even when that init failed.
TEST_F(handshake_test, host_record_stays_stored_after_failures)
{
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    // The failed inits below leave their scratch record unfilled, so the worker has to be driven
    // through the hooks of this successful one.
    const plugin_info hooks = host.info;

    for (std::int32_t result : {KELVIX_INIT_BAD_HOST_ABI, KELVIX_INIT_OUTDATED}) {
        host_api other = host.api;
        other.print = second_host::print;
        // Version 0 fails the version check; version 1 passes it, so that the refusal comes from
        // the revision check instead.
        other.abi_version = result == KELVIX_INIT_BAD_HOST_ABI ? 0 : 1;
        host.accept_revision = false;
        plugin_info scratch{};
        ASSERT_EQ(host.init(&other, &scratch), result);
        // Cleared after the init, because a refused revision has already printed through this same
        // function; that text would end the wait below too early.
        second_host::last_format.store(nullptr);

        // A message from the worker goes to the record of the failed init.
        hooks.on_option("interface", "no such source");
        const std::size_t prints_before = host.prints().size();
        // Requests a reading. The worker reports the unknown name, not this call, hence the wait.
        hooks.on_option("gettemp", "");
        bool reached = false;
        for (int i = 0; i < 20000 && !reached; ++i) {
            reached = second_host::last_format.load() != nullptr;
            if (!reached)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(reached) << "worker did not print to the stored host record";
        // Ends the test here, since without a message there is no text to compare.
        ASSERT_TRUE(reached);
        EXPECT_STREQ(second_host::last_format.load(), "kelvix plugin: invalid interface: %s");
        EXPECT_EQ(host.prints().size(), prints_before);
    }
    hooks.on_shutdown();
}

// Everything the plugin calls after a second init reaches the second record:
// the worker's messages and the events of on_poll alike.
TEST_F(handshake_test, repeated_init_replaces_the_host_record)
{
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    const plugin_info hooks = host.info;

    host_api second = host.api;
    second.print = second_host::print;
    second.emit = second_host::emit;
    second_host::emits.store(0);
    second_host::last_format.store(nullptr);
    plugin_info again{};
    ASSERT_EQ(host.init(&second, &again), KELVIX_INIT_OK);
    EXPECT_EQ(host.check_revision_calls(), 2);
    EXPECT_STREQ(again.revision, hooks.revision);
    // Both inits return the same function, so the hooks belong to the module and not to one host
    // record.
    EXPECT_EQ(again.on_poll, hooks.on_poll);

    again.on_option("interface", "no such source");
    again.on_option("gettemp", "");
    ASSERT_TRUE(wait_for([] { return second_host::last_format.load() != nullptr; }));
    EXPECT_STREQ(second_host::last_format.load(), "kelvix plugin: invalid interface: %s");

    // One core is enough for a reading that succeeds and has something to emit.
    coretemp_record().cpus(1).cores(1).script(true);
    again.on_option("interface", "generic");
    again.on_option("gettemp", "");
    ASSERT_TRUE(wait_for([&] {
        // Polled in every round, because events are emitted from on_poll and the worker may finish
        // after any given poll.
        again.on_poll();
        return second_host::emits.load() > 0;
    }));
    EXPECT_TRUE(host.prints().empty()) << "the first record still gets messages";
    EXPECT_TRUE(host.events().empty()) << "the first record still gets events";
    again.on_shutdown();
}

// The worker looks up the host record once a read is over, so the outcome of
// a read that an init overtook reaches the newer record.
TEST_F(handshake_test, an_init_during_a_read_gets_its_outcome)
{
    ASSERT_EQ(host.init(), KELVIX_INIT_OK);
    const plugin_info hooks = host.info;
    // The false result makes the read fail, so its outcome is a message that goes through print.
    coretemp_record().cpus(1).cores(1).script(false);
    // Holds the read open long enough for the second init to overtake it.
    fake_coretemp_set_delay_ms(100);
    host_api second = host.api;
    second.print = second_host::print;
    second_host::last_format.store(nullptr);

    hooks.on_option("gettemp", "");
    // Without this wait the init could come before the read had started, and the test would show
    // nothing about a read under way.
    ASSERT_TRUE(wait_for([] { return fake_coretemp_in_progress() > 0; }));
    plugin_info again{};
    ASSERT_EQ(host.init(&second, &again), KELVIX_INIT_OK);
    ASSERT_TRUE(wait_for([] { return second_host::last_format.load() != nullptr; }));
    fake_coretemp_set_delay_ms(0);
    EXPECT_STREQ(second_host::last_format.load(), KELVIX_MESSAGE_UNREADABLE);
    EXPECT_TRUE(host.prints().empty()) << "the first record got the outcome";
    hooks.on_shutdown();
}

} // namespace
