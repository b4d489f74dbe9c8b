// A fresh folder of its own for one test, removed with everything in it
// afterwards, so nothing a test or its subject leaves behind lands elsewhere.
#pragma once

#include <filesystem>
#include <string>

namespace kelvix::test {

class scratch_folder {
public:
    // `purpose` names the folder, for whoever finds one left by a crash.
    explicit scratch_folder(const std::string& purpose = "test");
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `content` to the file `name` in the folder; returns its path.
    std::filesystem::path write_file(const std::string& name, const std::string& content) const;
    // The file's content; empty when it is not there.
    std::string read_file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

} // namespace kelvix::test
