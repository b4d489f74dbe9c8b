/*
 * Creates a uniquely named temporary folder, reads and writes files in it, and deletes it on
 * destruction.
 */
#include "scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kelvix::host::test {

scratch_folder::scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvix-host-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change.
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
}

scratch_folder::~scratch_folder() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string scratch_folder::write_file(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the content is flushed before the
    // path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string scratch_folder::read_file(const std::string& name) const {
    // A file that cannot be opened reads as an empty text.
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kelvix::host::test
