// An owned POSIX file descriptor, closed on every path.
#pragma once

#include <unistd.h>

#include <utility>

namespace kelvix::platform {

// A negative number stands for no descriptor, and a move construction leaves the source at -1, so
// one object at a time closes a given number.
class file_descriptor {
public:
    file_descriptor() = default;
    explicit file_descriptor(int fd) : fd_(fd) {}
    ~file_descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    file_descriptor(file_descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    file_descriptor& operator=(file_descriptor&& other) noexcept
    {
        // The swap hands the old descriptor to other, whose destructor closes it; self-assignment
        // changes nothing.
        std::swap(fd_, other.fd_);
        return *this;
    }

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace kelvix::platform
