// A fresh folder of its own for one test, removed afterwards.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kelvix::test {

class scratch_folder {
public:
    explicit scratch_folder(const std::string& purpose)
        : path_(std::filesystem::temp_directory_path() /
                ("kelvix-" + purpose + "-" + std::to_string(GetCurrentProcessId())))
    {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~scratch_folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Build-time paths name files from the build machine's view; as absolute
// Windows paths they keep working after a test changes its current
// directory to another drive.
inline std::filesystem::path build_path(const char* path)
{
    return std::filesystem::absolute(path);
}

} // namespace kelvix::test
