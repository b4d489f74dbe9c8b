#include "shared_record_owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvix::providers {

shared_record_owner::shared_record_owner(std::string name, std::size_t size) : name_(std::move(name)), size_(size)
{
    fd_ = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = std::string("cannot open ") + name_ + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int lock_error = errno;
        if (lock_error == EWOULDBLOCK) {
            status_ = state::busy;
            error_ = "another publisher owns " + name_;
        } else {
            error_ = std::string("cannot lock ") + name_ + ": " + std::strerror(lock_error);
        }
        return;
    }
    // An object someone else created stays theirs: they could write it under
    // the readers (forged values) or truncate it (readers die of SIGBUS).
    // Only our own regular object is taken over.
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        error_ = std::string("cannot inspect ") + name_ + ": " + std::strerror(errno);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        error_ = name_ + " is not a shared-memory object; not publishing into it. Remove it (/dev/shm" + name_ +
                 ") and start again";
        return;
    }
    if (info.st_uid != ::geteuid()) {
        error_ = name_ + " belongs to another account (uid " + std::to_string(info.st_uid) +
                 "), which could change what readers see; not publishing into it. Remove it (/dev/shm" + name_ +
                 ") and start again";
        return;
    }
    // Readers in other accounts must see it whatever our umask is; the size
    // is set only once we own it, so a running publisher is never truncated.
    if (::fchmod(fd_, 0644) != 0 || ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        error_ = std::string("cannot size ") + name_ + ": " + std::strerror(errno);
        return;
    }
    // The pages are reserved now: writing a sized object on a full /dev/shm
    // would raise SIGBUS here and in every reader that maps it.
    if (const int reserve_error = ::posix_fallocate(fd_, 0, static_cast<off_t>(size_)); reserve_error != 0) {
        error_ = std::string("cannot reserve ") + std::to_string(size_) + " bytes for " + name_ + ": " +
                 std::strerror(reserve_error);
        ::shm_unlink(name_.c_str()); // a record without pages must not stay for readers
        return;
    }
    void* mapping = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapping == MAP_FAILED) {
        error_ = std::string("cannot map ") + name_ + ": " + std::strerror(errno);
        return;
    }
    data_ = static_cast<unsigned char*>(mapping);
    status_ = state::owned;
}

shared_record_owner::~shared_record_owner()
{
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock
    }
}

void shared_record_owner::remove()
{
    if (status_ == state::owned) {
        ::shm_unlink(name_.c_str());
    }
}

} // namespace kelvix::providers
