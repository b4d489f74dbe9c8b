#include "serve/tls_session.h"

#include "serve/posix/openssl_library.h"
#include "serve/socket_bio.h"

#include <openssl/x509err.h>

namespace kelvix::host::serve {
namespace {

struct context_free {
    void operator()(SSL_CTX* context) const { loaded_libssl().SSL_CTX_free(context); }
};
using context_ptr = std::unique_ptr<SSL_CTX, context_free>;

// The first reason on this thread's error queue (the deepest: "no start
// line", "key values mismatch"), and the queue emptied.
std::string library_reason(const libcrypto_functions& openssl)
{
    const unsigned long first = openssl.ERR_peek_error();
    openssl.ERR_clear_error();
    const char* reason = first ? openssl.ERR_reason_error_string(first) : nullptr;
    return reason ? reason : "unknown error";
}

// A key that needs a passphrase fails to load, instead of OpenSSL asking
// for one on the terminal and holding the start until someone types.
int no_passphrase(char*, int, int, void*)
{
    return 0;
}

// RequestClientCert and RequireAnyClientCert take whatever certificate comes.
int accept_any_certificate(int, X509_STORE_CTX*)
{
    return 1;
}

class tls_session final : public connection_session {
public:
    tls_session(const libssl_functions& library, SSL* ssl) : library_(library), ssl_(ssl) {}
    ~tls_session() override { library_.SSL_free(ssl_); }
    tls_session(const tls_session&) = delete;
    tls_session& operator=(const tls_session&) = delete;

    session_step handshake() override
    {
        // The error queue is the thread's, shared by every session on the
        // server's loop: a leftover entry would be taken for this call's.
        library_.ERR_clear_error();
        const int result = library_.SSL_do_handshake(ssl_);
        return result == 1 ? session_step::done : step_after(result);
    }

    session_step read(char* buffer, std::size_t size, std::size_t& count) override
    {
        library_.ERR_clear_error();
        count = 0;
        const int result = library_.SSL_read_ex(ssl_, buffer, size, &count);
        return result == 1 ? session_step::done : step_after(result);
    }

    session_step write(const char* data, std::size_t size, std::size_t& count) override
    {
        library_.ERR_clear_error();
        count = 0;
        const int result = library_.SSL_write_ex(ssl_, data, size, &count);
        return result == 1 ? session_step::done : step_after(result);
    }

    // After a fatal error OpenSSL must not be asked to shut down, and before
    // the handshake is over there is nothing to end in order.
    void shut_down() override
    {
        if (broken_ || !library_.SSL_is_init_finished(ssl_))
            return;
        library_.ERR_clear_error();
        library_.SSL_shutdown(ssl_);
        library_.ERR_clear_error();
    }

private:
    session_step step_after(int result)
    {
        switch (library_.SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ: return session_step::want_read;
        case SSL_ERROR_WANT_WRITE: return session_step::want_write;
        case SSL_ERROR_ZERO_RETURN: return session_step::closed;
        default:
            broken_ = true;
            library_.ERR_clear_error();
            return session_step::failed;
        }
    }

    const libssl_functions& library_;
    SSL* ssl_;
    bool broken_ = false;
};

class tls_session_maker final : public session_maker {
public:
    tls_session_maker(const libssl_functions& library, context_ptr context)
        : library_(library), context_(std::move(context))
    {
    }

    std::unique_ptr<connection_session> open(std::uintptr_t handle) override
    {
        SSL* ssl = library_.SSL_new(context_.get());
        if (!ssl) {
            library_.ERR_clear_error();
            return nullptr;
        }
        BIO* socket = new_socket_bio(handle);
        if (!socket) {
            library_.ERR_clear_error();
            library_.SSL_free(ssl);
            return nullptr;
        }
        library_.SSL_set_bio(ssl, socket, socket); // one reference, the session's
        library_.SSL_set_accept_state(ssl);
        return std::make_unique<tls_session>(library_, ssl);
    }

private:
    const libssl_functions& library_;
    context_ptr context_;
};

int verify_mode(client_auth type)
{
    switch (type) {
    case client_auth::none: return SSL_VERIFY_NONE;
    case client_auth::request:
    case client_auth::verify_if_given: return SSL_VERIFY_PEER;
    case client_auth::require_any:
    case client_auth::require_and_verify: return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    }
    return SSL_VERIFY_NONE;
}

bool checks_client_certificates(client_auth type)
{
    return type == client_auth::verify_if_given || type == client_auth::require_and_verify;
}

} // namespace

std::unique_ptr<session_maker> make_tls_session_maker(const tls_settings& settings, std::string& error)
{
    const libssl_functions* library = load_libssl(error);
    if (!library)
        return nullptr;
    const libssl_functions& openssl = *library;
    openssl.ERR_clear_error();
    context_ptr context(openssl.SSL_CTX_new(openssl.TLS_server_method()));
    if (!context) {
        error = "cannot make a TLS context: " + library_reason(openssl);
        return nullptr;
    }
    SSL_CTX* ctx = context.get();
    openssl.SSL_CTX_set_default_passwd_cb(ctx, no_passphrase);
    if (openssl.SSL_CTX_use_certificate_chain_file(ctx, settings.cert_file.c_str()) != 1) {
        error = "cert_file " + settings.cert_file + ": cannot load the certificate: " + library_reason(openssl);
        return nullptr;
    }
    if (openssl.SSL_CTX_use_PrivateKey_file(ctx, settings.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        // OpenSSL checks the key against the certificate as it takes it.
        if (ERR_GET_REASON(openssl.ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
            openssl.ERR_clear_error();
            error = "key_file " + settings.key_file + " is not the key of cert_file " + settings.cert_file;
        } else {
            error = "key_file " + settings.key_file +
                    ": cannot load the key (it must be PEM, without a passphrase): " + library_reason(openssl);
        }
        return nullptr;
    }
    if (openssl.SSL_CTX_check_private_key(ctx) != 1) {
        error = "key_file " + settings.key_file + " is not the key of cert_file " + settings.cert_file + ": " +
                library_reason(openssl);
        return nullptr;
    }

    if (!settings.client_ca_file.empty()) {
        const char* ca = settings.client_ca_file.c_str();
        STACK_OF(X509_NAME)* names = openssl.SSL_load_client_CA_file(ca);
        // Named in the server's request, so a client knows which of its
        // certificates to send; the context owns them from here.
        if (names)
            openssl.SSL_CTX_set_client_CA_list(ctx, names);
        if (!names || openssl.SSL_CTX_load_verify_locations(ctx, ca, nullptr) != 1) {
            error = "client_ca_file " + settings.client_ca_file +
                    ": cannot load the certificates: " + library_reason(openssl);
            return nullptr;
        }
    }
    openssl.SSL_CTX_set_verify(ctx, verify_mode(settings.client_auth_type),
                               checks_client_certificates(settings.client_auth_type) ? nullptr
                                                                                     : accept_any_certificate);
    // Resumed sessions of a server that verifies clients need this, or
    // OpenSSL refuses them.
    static const unsigned char session_context[] = "kelvix-host";
    openssl.SSL_CTX_set_session_id_context(ctx, session_context, sizeof session_context - 1);

    // Above security level 0, OpenSSL 3 refuses TLS 1.0 and 1.1 (their
    // handshakes sign with SHA-1) whatever the minimum: a file that asks for
    // them gets them, as from the toolkit.
    if (settings.min_version && settings.min_version < TLS1_2_VERSION)
        openssl.SSL_CTX_set_security_level(ctx, 0);
    if (openssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION,
                             settings.min_version ? settings.min_version : TLS1_2_VERSION, nullptr) != 1 ||
        (settings.max_version &&
         openssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, settings.max_version, nullptr) != 1)) {
        error = "min_version/max_version: not usable with this OpenSSL: " + library_reason(openssl);
        return nullptr;
    }
    if (!settings.curves.empty()) {
        std::string list;
        for (const std::string& curve : settings.curves)
            list += (list.empty() ? "" : ":") + curve;
        if (openssl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(list.c_str())) != 1) {
            error = "curve_preferences: not usable with this OpenSSL: " + library_reason(openssl);
            return nullptr;
        }
    }
    // As in the toolkit, the list is of the suites before TLS 1.3; TLS 1.3's
    // stay the library's.
    if (!settings.ciphers.empty()) {
        std::string list;
        for (const std::string& cipher : settings.ciphers)
            list += (list.empty() ? "" : ":") + cipher;
        if (openssl.SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1) {
            error = "cipher_suites: none is usable with this OpenSSL: " + library_reason(openssl);
            return nullptr;
        }
    }
    std::uint64_t options = SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF;
    if (settings.prefer_server_cipher_suites)
        options |= SSL_OP_CIPHER_SERVER_PREFERENCE;
    openssl.SSL_CTX_set_options(ctx, options);
    // The loop may offer the rest of an answer from another place, or part
    // of it; idle connections give their buffers back.
    openssl.SSL_CTX_ctrl(ctx, SSL_CTRL_MODE,
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS,
                         nullptr);
    return std::make_unique<tls_session_maker>(openssl, std::move(context));
}

} // namespace kelvix::host::serve
