// Reading another program's shared-memory object (POSIX): the SpeedFan record
// and its description, as kelvix-host reads them.
#pragma once

#include "kelvix_contracts/file_descriptor.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kelvix::providers {

// The shared-memory object `name` ("/..."), read-only, when it is a regular
// object. Opened without blocking and without following a link, so that a
// FIFO or a device planted under the name can neither hang nor feed the
// reader; anything else gives an invalid descriptor.
platform::file_descriptor open_shared_object(const char* name);

// The text of an object that only its owner could have written.
struct owned_text {
    bool found = false;  // an object of that name is there
    std::string text;    // its whole text, when it was taken
    std::string refusal; // why it was not taken ("owned by uid 1000, not ..."); empty when it was
};

// Reads the object `name` when it is a regular object owned by `owner`
// that no other account can write (no group or other write bit) and holds
// at most `limit` bytes. Every check is made on the descriptor opened
// (O_NOFOLLOW, non-blocking), not on the name, and the one file is read
// whole: a name renamed over meanwhile changes nothing.
owned_text read_owned_object(const char* name, uid_t owner, std::size_t limit);

} // namespace kelvix::providers
