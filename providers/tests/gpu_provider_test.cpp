// libnvsdk.so, opened as the module opens it.
#include "support/provider_library.h"
#include "support/scratch_machine.h"

#include "kelvix_contracts/gpu.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvix::providers {
namespace {

using test::scratch_machine;
using gettemp_fn = contracts::gpu::entry_fn;
// This is both the length of the buffer in read() and its default capacity, so a test may pass a
// smaller capacity but not a larger one, which would let the provider write past the array.
constexpr std::int32_t module_capacity = contracts::gpu::caller_capacity;

// The fixture points the provider at a sysfs tree through an environment variable, set anew before
// every read(), so a test can alter its tree and read again through the same loaded library.
class GpuProvider : public ::testing::Test {
protected:
    // Calls "gettemp" with the capacity the module uses; values written.
    std::vector<std::int32_t> read(const std::filesystem::path& sys, std::int32_t capacity = module_capacity)
    {
        ::setenv("KELVIX_SYSFS_ROOT", sys.c_str(), 1);
        std::array<std::int32_t, module_capacity> values;
        // A marker none of these tests expects as a temperature: with a count of 2, slots 2 and up
        // must still hold -999.
        values.fill(-999);
        const std::int32_t count = gettemp_(values.data(), capacity);
        EXPECT_GE(count, 0);
        // A negative capacity counts as zero, so together with the check above, -5 leaves 0 as the
        // only accepted count.
        EXPECT_LE(count, std::max(capacity, 0));
        // EXPECT_GE does not stop the function, so a negative count is clamped here and in the
        // return: the whole array is then checked and an empty list returned.
        for (std::size_t i = static_cast<std::size_t>(std::max(count, 0)); i < values.size(); ++i) {
            EXPECT_EQ(values[i], -999) << "wrote past the count at " << i;
        }
        return {values.begin(), values.begin() + std::max(count, 0)};
    }

    gettemp_fn gettemp() const { return gettemp_; }

private:
    // Must stay declared before gettemp_, whose initializer looks the entry point up in it;
    // members are initialized in declaration order.
    test::provider_library library_{KELVIX_GPU_PROVIDER};
    gettemp_fn gettemp_ = library_.entry<gettemp_fn>(contracts::gpu::entry_name);
};

TEST_F(GpuProvider, SampleMachinesGiveTheirAwakeGpus)
{
    EXPECT_EQ(read(test::sample_machine("amd-desktop") / "sys"), (std::vector<std::int32_t>{47})); // edge, not junction
    EXPECT_TRUE(read(test::sample_machine("intel-server") / "sys").empty());
    EXPECT_TRUE(read(test::sample_machine("laptop") / "sys").empty()); // its nouveau sleeps
}

TEST_F(GpuProvider, SuspendedGpuIsNotEvenOpened)
{
    scratch_machine machine;
    machine.copy_sample("laptop");
    const auto input = machine.sys() / "devices/pci0000:00/0000:00:1c.0/0000:3c:00.0/hwmon/hwmon7/temp1_input";
    // Non-blocking, so that reading an empty queue fails at once instead of hanging the test. The
    // watch is added after the sample is copied, so the copying leaves no events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, input.c_str(), IN_OPEN | IN_ACCESS), 0);

    EXPECT_TRUE(read(machine.sys()).empty());
    alignas(inotify_event) char events[4096];
    // The leading :: picks the system call; a plain read would be the fixture's method.
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the suspended GPU's temperature was opened";

    machine.set_runtime_status("pci0000:00/0000:00:1c.0/0000:3c:00.0", "active"); // woken by someone else
    EXPECT_EQ(read(machine.sys()), (std::vector<std::int32_t>{42}));
    // The counterpart of the empty queue above: it shows that the watch does notice an open.
    EXPECT_GT(::read(watch, events, sizeof events), 0);
    ::close(watch);
}

TEST_F(GpuProvider, GpusComeInBusOrderRoundedAndWithinCapacity)
{
    scratch_machine machine;
    // The hwmon numbers deliberately disagree with the bus order: hwmon0 is expected second, after
    // hwmon1.
    const auto amdgpu = machine.add_hwmon(0, "amdgpu", "pci0000:00/0000:00:03.1/0000:0b:00.0");
    scratch_machine::add_temperature(amdgpu, 1, "edge", 45500);
    scratch_machine::add_temperature(amdgpu, 2, "junction", 60000);
    const auto radeon = machine.add_hwmon(1, "radeon", "pci0000:00/0000:00:02.0/0000:03:00.0");
    scratch_machine::add_temperature(radeon, 1, "", 51499);
    const auto nouveau = machine.add_hwmon(2, "nouveau", "pci0000:00/0000:00:1c.0/0000:1a:00.0");
    scratch_machine::add_temperature(nouveau, 1, "", 38000);
    scratch_machine::add_temperature(machine.add_hwmon(3, "k10temp", "pci0000:00/0000:00:18.3"), 1, "Tctl", 70000);

    // radeon at 00:02.0, amdgpu behind 00:03.1, nouveau behind 00:1c.0.
    EXPECT_EQ(read(machine.sys()), (std::vector<std::int32_t>{51, 46, 38}));
    // The cut comes after sorting: the 38 at the highest bus address is dropped.
    EXPECT_EQ(read(machine.sys(), 2), (std::vector<std::int32_t>{51, 46}));
    EXPECT_TRUE(read(machine.sys(), 0).empty());
    EXPECT_TRUE(read(machine.sys(), -5).empty());
    EXPECT_EQ(gettemp()(nullptr, module_capacity), 0);
}

TEST_F(GpuProvider, GpuWithoutReadableTemperatureIsLeftOut)
{
    scratch_machine machine;
    const auto broken = machine.add_hwmon(0, "amdgpu", "pci0000:00/0000:00:01.1/0000:01:00.0");
    // A directory in the file's place makes reading fail even for root, which a permission change
    // would not.
    std::filesystem::create_directory(broken / "temp1_input");
    const auto working = machine.add_hwmon(1, "amdgpu", "pci0000:00/0000:00:03.1/0000:0b:00.0");
    scratch_machine::add_temperature(working, 1, "edge", 40000);
    EXPECT_EQ(read(machine.sys()), (std::vector<std::int32_t>{40}));
}

TEST_F(GpuProvider, ValuesNoKernelMeansAreSkippedNotWrapped)
{
    scratch_machine machine;
    // 2^32 + 40 °C in millidegrees: 40 °C once cut to 32 bits.
    const auto wide = machine.add_hwmon(0, "amdgpu", "pci0000:00/0000:00:01.1/0000:01:00.0");
    test::write_file(wide / "temp1_input", "4294967336000\n");
    scratch_machine::add_temperature(wide, 2, "junction", 52000);
    const auto signs = machine.add_hwmon(1, "amdgpu", "pci0000:00/0000:00:03.1/0000:0b:00.0");
    // No other channel stands in for this malformed number, so the second GPU adds nothing to the
    // result.
    test::write_file(signs / "temp1_input", "+-5\n");
    EXPECT_EQ(read(machine.sys()), (std::vector<std::int32_t>{52})); // the next readable channel
}

} // namespace
} // namespace kelvix::providers
