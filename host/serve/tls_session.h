// TLS over the server's non-blocking connections (OpenSSL): one context
// made from the web configuration at start, one session per connection.
#pragma once

#include "serve/connection_security.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvix::host::serve {

enum class client_auth {
    none,              // NoClientCert
    request,           // RequestClientCert: asked for, not checked
    require_any,       // RequireAnyClientCert: one must come, not checked
    verify_if_given,   // VerifyClientCertIfGiven
    require_and_verify // RequireAndVerifyClientCert
};

// The TLS part of a web configuration, its paths already absolute.
struct tls_settings {
    std::string cert_file; // PEM: the server's certificate, then any chain
    std::string key_file;  // PEM, unencrypted
    client_auth client_auth_type = client_auth::none;
    std::string client_ca_file;       // PEM: the CAs a client's certificate is checked against
    int min_version = 0;              // an OpenSSL TLS*_VERSION; 0: TLS 1.2
    int max_version = 0;              // 0: the highest the library knows
    std::vector<std::string> curves;  // OpenSSL group names, most preferred first; empty: the library's
    std::vector<std::string> ciphers; // OpenSSL names of TLS 1.2 and older suites; empty: the library's
    bool prefer_server_cipher_suites = true;
};

// The sessions' context, with the certificate and key loaded and checked
// against each other now, so that a bad file ends the start and never the
// first connection; null with the reason in `error` (which names the field).
std::unique_ptr<session_maker> make_tls_session_maker(const tls_settings& settings, std::string& error);

} // namespace kelvix::host::serve
