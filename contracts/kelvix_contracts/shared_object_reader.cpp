/*
 * Opens another program's shared-memory object read-only and hands back either a descriptor or the
 * whole text. Both functions open first and then judge the descriptor with fstat, so the object
 * checked is the object read. In read_owned_object the checks run from type to owner to mode to
 * size; the first that fails sets refusal, and text is filled only at the very end. An absent
 * object is the one outcome with found false and refusal empty.
 */
#include "kelvix_contracts/shared_object_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvix::providers {

platform::file_descriptor open_shared_object(const char* name)
{
    platform::file_descriptor fd(::shm_open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return platform::file_descriptor();
    return fd;
}

owned_text read_owned_object(const char* name, uid_t owner, std::size_t limit)
{
    owned_text result;
    const platform::file_descriptor fd(::shm_open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0));
    if (!fd.valid()) {
        // Only ENOENT counts as absent; a symbolic link or a denied open still means that
        // something holds the name.
        result.found = errno != ENOENT;
        if (result.found)
            result.refusal =
                errno == ELOOP ? "a symbolic link" : std::string("cannot open it: ") + std::strerror(errno);
        return result;
    }
    result.found = true;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.refusal = std::string("cannot inspect it: ") + std::strerror(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.refusal = "not a regular file";
    } else if (info.st_uid != owner) {
        result.refusal =
            "owned by uid " + std::to_string(info.st_uid) + ", not the record's owner " + std::to_string(owner);
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        result.refusal = std::string("writable by other accounts (mode ") + mode + ")";
    } else if (static_cast<std::size_t>(info.st_size) > limit) {
        result.refusal = "larger than " + std::to_string(limit) + " bytes";
    }
    if (!result.refusal.empty())
        return result;
    // One byte past the limit tells a text that grew since fstat.
    std::string text(limit + 1, '\0');
    std::size_t size = 0;
    // A read may return less than asked, so the loop goes on until end of file or a full buffer.
    // With a limit of 4 the buffer holds 5 bytes, and a size of 5 means the text is too long.
    while (size < text.size()) {
        const ssize_t n = ::read(fd.get(), &text[size], text.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.refusal = std::string("cannot read it: ") + std::strerror(errno);
            return result;
        }
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    if (size > limit) {
        result.refusal = "larger than " + std::to_string(limit) + " bytes";
        return result;
    }
    text.resize(size);
    result.text = std::move(text);
    return result;
}

} // namespace kelvix::providers
