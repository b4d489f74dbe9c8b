/*
 * Creates a uniquely named folder under the system's temporary directory, offers whole-file writes
 * and reads inside it, and deletes it with its contents on destruction.
 */
#include "scratch_folder.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace kelvix::test {

namespace fs = std::filesystem;

scratch_folder::scratch_folder(const std::string& purpose)
{
    // create_directory refuses a name that is taken, so a name is only ours
    // once it succeeds, whichever process or test picked it too.
    std::mt19937_64 random(std::random_device{}() ^
                           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("kelvix-" + purpose + "-" + std::to_string(random() % 0xFFFFFFFFFFull));
        std::error_code error;
        // Any failure leads to another name, not just a taken one, so an unwritable base directory
        // ends in the exception after 100 tries.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch folder in " + base.string());
}

scratch_folder::~scratch_folder()
{
    std::error_code ignored;
    // The error_code form does not throw for file system errors, which matters in a destructor;
    // what cannot be deleted stays behind.
    fs::remove_all(path_, ignored);
}

fs::path scratch_folder::write_file(const std::string& name, const std::string& content) const
{
    const fs::path file = path_ / name;
    // Binary mode keeps the bytes as given; on Windows text mode would turn "\n" into CR LF.
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << content;
    // A failed open also leaves the stream in a failed state, so this one check covers it too.
    if (!stream)
        throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::string scratch_folder::read_file(const std::string& name) const
{
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kelvix::test
