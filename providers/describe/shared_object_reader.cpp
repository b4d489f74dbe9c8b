/*
 * Opens a shared-memory object by name and gathers its bytes into a string, with an unusable
 * object and an empty one both ending as empty text.
 */
#include "shared_object_reader.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvix::providers {

platform::file_descriptor open_shared_object(const char* name)
{
    platform::file_descriptor fd(::shm_open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0));
    struct stat info {};
    // The check looks at the open descriptor, not the name, so it describes the very object that
    // will be read.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return platform::file_descriptor();
    return fd;
}

std::string read_shared_object(const char* name)
{
    const platform::file_descriptor fd = open_shared_object(name);
    std::string text;
    if (!fd.valid())
        return text;
    char buffer[65536];
    while (text.size() < max_description_bytes) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of data and a failed read both stop here, keeping what was gathered so far.
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace kelvix::providers
