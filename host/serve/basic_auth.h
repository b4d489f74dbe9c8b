// HTTP basic authentication against bcrypt hashes, as the exporter
// toolkit's basic_auth_users: each password is checked by bcrypt on threads
// of this check's own, so the server's loop never waits for one; a pair
// found right once is answered at once from then on.
#pragma once

#include "serve/connection_security.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvix::host::serve {

// The user name and password of an `Authorization: Basic ...` value; none
// unless it is exactly that: the scheme (in any case), one space, padded
// standard base64 of "user:password" with no NUL in it.
struct basic_credentials {
    std::string user;
    std::string password;
};
std::optional<basic_credentials> parse_basic_authorization(std::string_view value);

// A bcrypt hash crypt(3) checks: $2a$, $2b$ or $2y$, a cost of 04 to 31,
// then 53 characters of salt and digest.
bool is_bcrypt_hash(std::string_view hash);

struct basic_auth_limits {
    std::size_t threads = 2;  // running bcrypt; 0 runs none (checks stay pending)
    std::size_t queue = 32;   // checks waiting for a thread; beyond it a check is refused at once
    std::size_t cached = 256; // right pairs remembered
};

// `users`: name -> bcrypt hash, each passing is_bcrypt_hash. Null when
// libcrypto (its keyed digests) or libcrypt (bcrypt) cannot be loaded:
// load_libcrypto and load_libcrypt say why.
std::unique_ptr<credential_check> make_basic_auth(const std::map<std::string, std::string>& users,
                                                  basic_auth_limits limits = {});

} // namespace kelvix::host::serve
