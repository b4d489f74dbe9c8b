// Reading another program's shared-memory object (POSIX): the SpeedFan record
// and its description, as kelvix-host reads them and the publisher reads its
// own back.
#pragma once

#include "file_descriptor.h"

#include <cstddef>
#include <string>

namespace kelvix::providers {

// The most text a description may have, wherever it comes from.
constexpr std::size_t max_description_bytes = 16u << 20;

// The shared-memory object `name` ("/..."), read-only, when it is a regular
// object. Opened without blocking and without following a link, so that a
// FIFO or a device planted under the name can neither hang nor feed the
// reader; anything else gives an invalid descriptor.
platform::file_descriptor open_shared_object(const char* name);

// The whole text of the object `name`, at most max_description_bytes; empty
// when there is no such regular object.
std::string read_shared_object(const char* name);

} // namespace kelvix::providers
