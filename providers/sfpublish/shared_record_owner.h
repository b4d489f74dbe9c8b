// Sole ownership of a named POSIX shared-memory record, held through an
// exclusive lock on it for as long as the owner lives, so a second publisher
// is refused while one that died (even by SIGKILL) leaves no claim behind.
#pragma once

#include <cstddef>
#include <string>

namespace kelvix::providers {

class shared_record_owner {
public:
    enum class state { owned, busy, failed };

    // Opens or creates `name` (readable by everyone), takes the lock and
    // reserves its pages. Fails for an object of another account, and, on a
    // full file system, removes the object rather than leave it without pages.
    shared_record_owner(std::string name, std::size_t size);
    ~shared_record_owner(); // unmaps and closes; the object itself stays
    shared_record_owner(const shared_record_owner&) = delete;
    shared_record_owner& operator=(const shared_record_owner&) = delete;

    state status() const { return status_; }
    const std::string& error() const { return error_; } // why not owned

    // The record's writable mapping; null unless owned.
    unsigned char* mapping() const { return data_; }
    // Removes the name, so readers see that nobody publishes any more.
    void remove();

private:
    std::string name_;
    std::size_t size_;
    int fd_ = -1;
    unsigned char* data_ = nullptr;
    state status_ = state::failed;
    std::string error_;
};

} // namespace kelvix::providers
