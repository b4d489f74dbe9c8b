// libcrypt (libxcrypt's bcrypt) for basic authentication, loaded (dlopen)
// the first time a web configuration lists users and kept for the process,
// so that every other run of kelvix-host maps no libcrypt. kelvix-host links
// no libcrypt: its functions are called through this table only (a direct
// call fails the link).
#pragma once

#include <crypt.h>

#include <string>

namespace kelvix::host::serve {

constexpr const char* libcrypt_file = "libcrypt.so.1";

struct libcrypt_functions {
    decltype(&::crypt_rn) crypt_rn = nullptr;
    decltype(&::crypt_gensalt_rn) crypt_gensalt_rn = nullptr;
};

// The library's functions, loaded at the first call (once, whichever thread
// asks); null when it cannot be loaded, with the reason (naming the file
// and what dlopen said) in `error`.
const libcrypt_functions* load_libcrypt(std::string& error);

} // namespace kelvix::host::serve
