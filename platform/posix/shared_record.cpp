#include "platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kelvix::platform {

namespace {

void* to_handle(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1); }
int to_fd(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1); }

// A publisher's shared-memory object, when one exists. Read-only: the plugin
// never writes another program's record.
int open_published(const char* name)
{
    std::string object = std::string("/") + name;
    return shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0);
}

// The fallback file in the current directory, created when missing. Never
// follows a symbolic link and never blocks on a FIFO or device: only a
// regular file is accepted, and a short one is extended so that the whole
// view is backed (reading past a file's end would fault the process).
int open_fallback_file(const char* name, std::size_t size)
{
    int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (static_cast<std::size_t>(info.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the object behind `fd` is a regular object of at least `size` bytes.
bool holds(int fd, std::size_t size)
{
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) >= size;
}

} // namespace

shared_record_view::shared_record_view(const char* name, std::size_t size) : size_(size)
{
    int fd = open_published(name);
    if (fd >= 0 && !holds(fd, size)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        fd = open_fallback_file(name, size);
    if (fd < 0)
        return;
    void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        close(fd);
        return;
    }
    file_ = to_handle(fd);
    data_ = static_cast<const unsigned char*>(view);
}

shared_record_view::~shared_record_view()
{
    if (data_)
        munmap(const_cast<unsigned char*>(data_), size_);
    if (file_)
        close(to_fd(file_));
}

} // namespace kelvix::platform
