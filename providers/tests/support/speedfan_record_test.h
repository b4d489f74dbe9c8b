// The base of tests that run SpeedFan's record through the real programs.
// Each test works in a scratch folder of its own (the plugin falls back to
// a file in the current folder when no publisher runs, so nothing is left
// behind), and the record and its description are unlinked before and
// after it (the tests also run in a private /dev/shm: PRIVATE_SHM).
#pragma once

#include "scratch_folder.h"

#include "kelvix_contracts/speedfan.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <filesystem>

namespace kelvix::providers::test {

class speedfan_record_test : public ::testing::Test {
protected:
    explicit speedfan_record_test(const char* folder) : folder_(folder) {}

    void SetUp() override
    {
        unlink_records();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        unlink_records();
    }

    static void unlink_records()
    {
        ::shm_unlink(contracts::speedfan::posix_object);
        ::shm_unlink(contracts::speedfan::posix_description_object);
    }

private:
    kelvix::test::scratch_folder folder_;
    std::filesystem::path previous_;
};

} // namespace kelvix::providers::test
