#include "machine_signature.h"

#include "bounded_read.h"

#include "kelvix_contracts/file_descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kelvix::providers {
namespace {

constexpr std::size_t attribute_max_bytes = 4097; // a page, and one byte that tells a planted file

// Reads into `text` as read_changed's comment says, keeping `directory`'s
// storage. Straight getdents64 rather than opendir: no DIR to allocate, no
// fstat, no name copied into a string of its own.
void list_entries(const std::string& folder, std::vector<char>& directory, std::string& text)
{
    text.clear();
    const platform::file_descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd.valid()) {
        return;
    }
    if (directory.size() < 32768) {
        directory.resize(32768);
    }
    for (;;) {
        const ssize_t got = ::getdents64(folder_fd.get(), directory.data(), directory.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) { // the end; an error part way counts as what was listed
            break;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            dirent64 entry;
            std::memcpy(&entry, directory.data() + at, offsetof(dirent64, d_name));
            const char* name = directory.data() + at + offsetof(dirent64, d_name);
            text.append(reinterpret_cast<const char*>(&entry.d_ino), sizeof entry.d_ino);
            text.append(name, ::strnlen(name, entry.d_reclen - offsetof(dirent64, d_name)));
            text.push_back('\0');
            at += entry.d_reclen;
        }
    }
}

} // namespace

bool machine_signature::read_changed(const std::string& sysfs_root)
{
    bool changed = !read_ || sysfs_root != sysfs_root_;
    read_ = true;
    if (changed) {
        sysfs_root_ = sysfs_root;
        cpus_online_path_ = sysfs_root + "/devices/system/cpu/online";
        hwmon_path_ = sysfs_root + "/class/hwmon";
    }

    const bool online = read_bounded(cpus_online_path_, attribute_max_bytes, scratch_);
    scratch_.insert(scratch_.begin(), online ? '1' : '0');
    if (scratch_ != cpus_online_) {
        changed = true;
        cpus_online_.swap(scratch_);
    }

    list_entries(hwmon_path_, directory_, scratch_);
    if (scratch_ != hwmon_entries_) {
        changed = true;
        hwmon_entries_.swap(scratch_);
    }
    return changed;
}

} // namespace kelvix::providers
