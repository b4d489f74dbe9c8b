// Build-time paths name files from the build machine's view; as absolute
// Windows paths they keep working after a test changes its current
// directory to another drive.
#pragma once

#include <filesystem>

namespace kelvix::test {

inline std::filesystem::path build_path(const char* path)
{
    return std::filesystem::absolute(path);
}

} // namespace kelvix::test
