// A fresh folder for one test, removed with everything in it afterwards. The
// host runs inside it, so nothing a source leaves behind lands elsewhere.
#pragma once

#include <string>

namespace kelvix::host::test {

class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` to the file `name` in the folder; returns its path.
    std::string write_file(const std::string& name, const std::string& content) const;
    std::string read_file(const std::string& name) const;

private:
    std::string path_;
};

} // namespace kelvix::host::test
