#include "platform.h"

#include "kelvix_contracts/file_descriptor.h"

#include <fcntl.h>
#include <sys/mman.h> // shm_open
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kelvix::platform {

namespace {

// Every open here is non-blocking (a FIFO or a device under the record's
// name must not hang the worker), never follows a symbolic link and never
// makes a terminal ours.
constexpr int safe_open_flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// Only a regular file with one name, of at least `size` bytes, is a record.
// A second link would make the record another file of someone's choosing.
bool is_plain_file(int fd, std::size_t size)
{
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
           static_cast<std::size_t>(info.st_size) >= size;
}

// The publisher's shared-memory object, when one of at least `size` bytes
// exists. Read-only: the plugin never writes another program's record.
file_descriptor open_published(const char* name, std::size_t size)
{
    char object[256];
    if (std::snprintf(object, sizeof object, "/%s", name) >= static_cast<int>(sizeof object))
        return file_descriptor();
    file_descriptor fd(shm_open(object, O_RDONLY | safe_open_flags, 0));
    if (!fd.valid() || !is_plain_file(fd.get(), size))
        return file_descriptor();
    return fd;
}

// The fallback file in the current directory. An existing file is only
// read, never resized; a missing one is created exclusively and sized, so
// the plugin only ever extends a file it has just made itself.
file_descriptor open_fallback_file(const char* name, std::size_t size)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        file_descriptor fd(open(name, O_RDONLY | safe_open_flags));
        if (!fd.valid() && errno == ENOENT) {
            fd = file_descriptor(open(name, O_RDWR | O_CREAT | O_EXCL | safe_open_flags, 0644));
            if (!fd.valid() && errno == EEXIST)
                continue; // made by someone else meanwhile: open that one
            if (fd.valid() && ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
                return file_descriptor();
        }
        // A short file is still the record: it reads short, and as nothing.
        if (!fd.valid() || !is_plain_file(fd.get(), 0))
            return file_descriptor();
        return fd;
    }
    return file_descriptor();
}

// Reads through the descriptor, not a mapping: a hole reads as zeros without
// allocating, and a record cut short meanwhile is a short read, not SIGBUS.
bool read_whole(int fd, unsigned char* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

bool read_shared_record(const char* name, unsigned char* into, std::size_t size)
{
    // Anything else under the published name (too short, not a plain file)
    // is no record: as when none is published, the file in the current
    // directory is used.
    file_descriptor fd = open_published(name, size);
    if (!fd.valid())
        fd = open_fallback_file(name, size);
    return fd.valid() && read_whole(fd.get(), into, size);
}

} // namespace kelvix::platform
