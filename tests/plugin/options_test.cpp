/*
 * Checks how option names and values steer the plugin. Setting "interface" accepts a value without
 * judging it; an unknown source shows up only as a printed message once a reading is requested.
 * The fixture loads a fresh module for each test, so a request with no interface set reports its
 * source as "generic".
 */
#include "plugin_fixture.h"

using namespace kelvix::test;

namespace {

using options_test = plugin_test;

TEST_F(options_test, handled_names)
{
    struct name_case {
        const char* name;
        bool handled;
    };
    // The value is the same in every row, so only the name decides: "interface" must match whole,
    // including case and trailing space.
    for (const name_case c : {name_case{"interface", true}, name_case{"interfaces", false},
                              name_case{"Interface", false}, name_case{"interface ", false}, name_case{"inter", false},
                              name_case{"gettem", false}, name_case{"", false}, name_case{"unknown", false}})
        EXPECT_EQ(host.option(c.name, "coretemp"), c.handled) << '"' << c.name << '"';
}

TEST_F(options_test, any_name_beginning_with_gettemp_requests_a_reading)
{
    for (const char* name : {"gettemp", "gettemp_now", "gettemperature"}) {
        // Without this, the reading from the previous name would end the wait below at once.
        host.clear_records();
        EXPECT_TRUE(host.option(name, "ignored"));
        ASSERT_TRUE(host.poll_until([&] { return !host.readings().empty(); })) << name;
        EXPECT_EQ(host.readings()[0].source, "generic");
    }
}

TEST_F(options_test, names_that_no_source_carries_are_reported_on_every_request)
{
    // Near misses show that source names are not trimmed, case-folded or matched by prefix, and
    // that "" does not fall back to the default.
    for (const char* name : {"CoreTemp", "coretemp ", " coretemp", "core", "", "speedfan\n"}) {
        host.clear_records();
        ASSERT_TRUE(host.option("interface", name));
        ASSERT_TRUE(host.request_and_wait());
        // The option is not set again: a bad name stays selected.
        ASSERT_TRUE(host.request_and_wait());
        host.poll();
        EXPECT_TRUE(host.readings().empty()) << '"' << name << '"';
        const auto prints = host.prints();
        ASSERT_GE(prints.size(), 2u);
        for (const printed& p : prints) {
            EXPECT_EQ(p.format, "kelvix plugin: invalid interface: %s");
            EXPECT_EQ(p.text, std::string("kelvix plugin: invalid interface: ") + name);
        }
    }
}

// The host's text is data, never a format.
TEST_F(options_test, interface_name_with_percent_signs_is_printed_literally)
{
    // Used as a format, "%%" would shrink to one percent sign and "%n" would write through an
    // argument never passed.
    const char* name = "%s%n%x%%%d";
    ASSERT_TRUE(host.option("interface", name));
    ASSERT_TRUE(host.request_and_wait());
    ASSERT_EQ(host.prints().size(), 1u);
    EXPECT_EQ(host.prints()[0].text, std::string("kelvix plugin: invalid interface: ") + name);
}

TEST_F(options_test, the_latest_interface_value_is_used)
{
    // SetUp scripts the GPU with no values and result 0; one value lets nvgpu deliver a reading
    // whose source can be checked.
    script_gpu({50}, 1);
    host.option("interface", "speedfan");
    host.option("interface", "nvgpu");
    ASSERT_TRUE(host.request_and_wait());
    EXPECT_EQ(host.readings().at(0).source, "nvgpu");
}

} // namespace
