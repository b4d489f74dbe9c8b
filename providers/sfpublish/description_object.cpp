#include "description_object.h"

#include "shared_object_reader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvix::providers {

description_object::~description_object()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool description_object::open(std::string& error)
{
    if (fd_ >= 0) {
        return true;
    }
    const int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot open " + name_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || ::fchmod(fd, 0644) != 0) {
        ::close(fd);
        error = name_ + " is not an object of this account; no description written. Remove it (/dev/shm" + name_ + ")";
        return false;
    }
    fd_ = fd;
    return true;
}

bool description_object::write(const std::string& text, std::string& error)
{
    if (!open(error)) {
        return false;
    }
    if (::ftruncate(fd_, 0) != 0) {
        error = "cannot write " + name_ + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::pwrite(fd_, text.data() + written, text.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = "cannot write " + name_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            ::ftruncate(fd_, 0); // half a description is none
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void description_object::remove()
{
    if (fd_ >= 0) {
        ::shm_unlink(name_.c_str());
    }
}

std::string description_object::current() const
{
    return read_shared_object(name_.c_str());
}

} // namespace kelvix::providers
