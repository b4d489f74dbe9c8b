// The socket under a TLS session, as OpenSSL reads and writes it.
#pragma once

#include <openssl/bio.h>

#include <cstdint>

namespace kelvix::host::serve {

// A BIO over the connected, non-blocking socket `handle`, which it never
// closes. Unlike OpenSSL's own socket BIO (write(2) on POSIX), writing to a
// peer that has gone away fails instead of raising SIGPIPE, whatever the
// process does with that signal. Null when OpenSSL cannot make one.
BIO* new_socket_bio(std::uintptr_t handle);

} // namespace kelvix::host::serve
