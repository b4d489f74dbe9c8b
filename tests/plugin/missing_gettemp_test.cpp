// The GPU library without its "gettemp" entry (this test runs with such a
// library first on the search path).
#include "plugin_fixture.h"

using namespace kelvix::test;

namespace {

using missing_gettemp_test = plugin_test;

TEST_F(missing_gettemp_test, every_request_reports_unreadable)
{
    host.option("interface", "nvgpu");
    for (int request = 0; request < 2; ++request) {
        ASSERT_TRUE(host.request_and_wait());
        ASSERT_EQ(host.prints().size(), static_cast<std::size_t>(request + 1));
        EXPECT_EQ(host.prints().back().text,
                  "kelvix plugin: unable to read temperatures from (nvgpu): maybe not running or device not present?");
    }
    EXPECT_TRUE(host.readings().empty());
}

} // namespace
