/*
 * Replaces a named text in the shared-memory folder by filling a temporary file next to it and
 * renaming that over the target. A failure at any step removes the temporary, leaves the old text
 * in place and reports through the error string. A successful write sets a flag, and removal acts
 * only when that flag is set. The cleanup of leftovers relies on the same suffix the writer uses,
 * so the two must change together.
 */
#include "description_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvix::providers {
namespace {

// Where shm_open keeps its objects on Linux: the readers open the
// description with shm_open, the publisher renames files into this folder.
constexpr const char* shared_memory_folder = "/dev/shm";
constexpr const char* temporary_suffix = ".XXXXXX"; // mkostemp's six letters

// One call may take only part of the text, so the loop resumes at the first unwritten byte: if
// 4096 of 5000 are taken, the next call offers 904. On failure errno holds the reason for the
// caller.
bool write_all(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A return of 0 sets no errno, so one is supplied for the message.
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

description_object::description_object(const std::string& name)
    : name_(name), path_(std::string(shared_memory_folder) + name)
{
}

bool description_object::write(const std::string& text, std::string& error)
{
    // mkostemp creates with O_EXCL and mode 0600: a name planted in the
    // folder (a link, a file) is never opened, just passed over.
    std::string temporary = path_ + temporary_suffix;
    // mkostemp writes the chosen letters over the X's, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> buffer(temporary.begin(), temporary.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + name_ + ": " + std::strerror(errno);
        return false;
    }
    temporary.assign(buffer.data());
    // Readable by every account whatever our umask, before it has a name
    // any reader opens.
    const bool filled = ::fchmod(fd, 0644) == 0 && write_all(fd, text);
    // Saved at once, since close and unlink can overwrite errno.
    const int write_error = errno;
    ::close(fd);
    if (!filled) {
        ::unlink(temporary.c_str());
        error = "cannot write " + name_ + ": " + std::strerror(write_error);
        return false;
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temporary.c_str());
        struct stat info {};
        if ((rename_error == EPERM || rename_error == EACCES) && ::lstat(path_.c_str(), &info) == 0 &&
            info.st_uid != ::geteuid()) {
            error = name_ + " belongs to another account (uid " + std::to_string(info.st_uid) +
                    "); no description written. Remove it (" + path_ + ")";
        } else {
            error = "cannot write " + name_ + ": " + std::strerror(rename_error);
        }
        return false;
    }
    written_ = true;
    return true;
}

void description_object::remove()
{
    if (written_) {
        ::unlink(path_.c_str());
        written_ = false;
    }
}

void description_object::remove_leftovers()
{
    DIR* folder = ::opendir(shared_memory_folder);
    if (folder == nullptr) {
        return;
    }
    // The name starts with a slash that folder entries lack; an empty name would make substr
    // throw.
    const std::string prefix = name_.substr(1) + ".";
    // The dot is in both prefix and suffix, hence the minus 1: "/SFSharedMemory_ALM.sensors" gives
    // 27 + 7 - 1 = 33.
    const std::size_t length = prefix.size() + std::strlen(temporary_suffix) - 1;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string file = entry->d_name;
        struct stat info {};
        // A temporary still being filled matches too, so this must not run during a write.
        if (file.size() == length && file.compare(0, prefix.size(), prefix) == 0 &&
            ::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            ::unlinkat(::dirfd(folder), entry->d_name, 0);
        }
    }
    ::closedir(folder);
}

} // namespace kelvix::providers
