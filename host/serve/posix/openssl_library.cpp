/*
 * Builds two function tables, one for libcrypto and one for libssl that also carries libcrypto's
 * functions. Each is filled at most once by load_once, and filling the second triggers the first
 * if nobody has asked for it yet. A failed load is kept as well, so later calls return the stored
 * reason instead of trying again.
 */
#include "serve/posix/openssl_library.h"

#include "serve/posix/dynamic_library.h"

namespace kelvix::host::serve {
namespace {

bool fill_libcrypto(libcrypto_functions& f, std::string& error)
{
    void* library = open_library(libcrypto_file, error);
    if (!library)
        return false;
    const char* file = libcrypto_file;
    KELVIX_TAKE(library, file, f, ERR_peek_error);
    KELVIX_TAKE(library, file, f, ERR_peek_last_error);
    KELVIX_TAKE(library, file, f, ERR_clear_error);
    KELVIX_TAKE(library, file, f, ERR_reason_error_string);
    KELVIX_TAKE(library, file, f, BIO_new);
    KELVIX_TAKE(library, file, f, BIO_get_data);
    KELVIX_TAKE(library, file, f, BIO_set_data);
    KELVIX_TAKE(library, file, f, BIO_set_init);
    KELVIX_TAKE(library, file, f, BIO_set_flags);
    KELVIX_TAKE(library, file, f, BIO_clear_flags);
    KELVIX_TAKE(library, file, f, BIO_test_flags);
    KELVIX_TAKE(library, file, f, BIO_get_new_index);
    KELVIX_TAKE(library, file, f, BIO_meth_new);
    KELVIX_TAKE(library, file, f, BIO_meth_set_write);
    KELVIX_TAKE(library, file, f, BIO_meth_set_read);
    KELVIX_TAKE(library, file, f, BIO_meth_set_ctrl);
    KELVIX_TAKE(library, file, f, BIO_meth_set_create);
    KELVIX_TAKE(library, file, f, BIO_meth_set_destroy);
    KELVIX_TAKE(library, file, f, RAND_bytes);
    KELVIX_TAKE(library, file, f, EVP_sha256);
    KELVIX_TAKE(library, file, f, HMAC);
    KELVIX_TAKE(library, file, f, CRYPTO_memcmp);
    // One missing function makes the whole table unusable. If BIO_new and HMAC were both absent,
    // `error` would name BIO_new alone, the first looked up.
    return error.empty();
}

// libssl's table begins with libcrypto's, which it needs loaded first.
bool fill_libssl(libssl_functions& f, std::string& error)
{
    // The same instantiation load_libcrypto uses, so both share one table whichever is called
    // first.
    const loaded_table<libcrypto_functions>& crypto = load_once<libcrypto_functions, fill_libcrypto>();
    if (!crypto.usable) {
        // The reason sits in libcrypto's own table and must be copied, or this load would fail
        // with an empty message.
        error = crypto.error;
        return false;
    }
    // Assigns only the base part; the SSL pointers stay null until looked up below. The copied
    // pointers remain valid because the library is never unloaded.
    static_cast<libcrypto_functions&>(f) = crypto.functions;
    void* library = open_library(libssl_file, error);
    if (!library)
        return false;
    const char* file = libssl_file;
    KELVIX_TAKE(library, file, f, TLS_server_method);
    KELVIX_TAKE(library, file, f, SSL_CTX_new);
    KELVIX_TAKE(library, file, f, SSL_CTX_free);
    KELVIX_TAKE(library, file, f, SSL_CTX_ctrl);
    KELVIX_TAKE(library, file, f, SSL_CTX_set_options);
    KELVIX_TAKE(library, file, f, SSL_CTX_set_default_passwd_cb);
    KELVIX_TAKE(library, file, f, SSL_CTX_use_certificate_chain_file);
    KELVIX_TAKE(library, file, f, SSL_CTX_use_PrivateKey_file);
    KELVIX_TAKE(library, file, f, SSL_CTX_check_private_key);
    KELVIX_TAKE(library, file, f, SSL_load_client_CA_file);
    KELVIX_TAKE(library, file, f, SSL_CTX_set_client_CA_list);
    KELVIX_TAKE(library, file, f, SSL_CTX_load_verify_locations);
    KELVIX_TAKE(library, file, f, SSL_CTX_set_verify);
    KELVIX_TAKE(library, file, f, SSL_CTX_set_session_id_context);
    KELVIX_TAKE(library, file, f, SSL_CTX_set_security_level);
    KELVIX_TAKE(library, file, f, SSL_CTX_set_cipher_list);
    KELVIX_TAKE(library, file, f, SSL_new);
    KELVIX_TAKE(library, file, f, SSL_free);
    KELVIX_TAKE(library, file, f, SSL_set_bio);
    KELVIX_TAKE(library, file, f, SSL_set_accept_state);
    KELVIX_TAKE(library, file, f, SSL_do_handshake);
    KELVIX_TAKE(library, file, f, SSL_read_ex);
    KELVIX_TAKE(library, file, f, SSL_write_ex);
    KELVIX_TAKE(library, file, f, SSL_is_init_finished);
    KELVIX_TAKE(library, file, f, SSL_shutdown);
    KELVIX_TAKE(library, file, f, SSL_get_error);
    // Still empty after libcrypto's success, so this judges libssl's lookups alone.
    return error.empty();
}

} // namespace

const libcrypto_functions* load_libcrypto(std::string& error)
{
    return functions_or_error(load_once<libcrypto_functions, fill_libcrypto>(), error);
}

const libssl_functions* load_libssl(std::string& error)
{
    return functions_or_error(load_once<libssl_functions, fill_libssl>(), error);
}

const libssl_functions& loaded_libssl()
{
    // socket_bio.cpp reaches libcrypto's functions through this table too. The call runs the load
    // itself if none came before, and aborts only when that load failed.
    return functions_after_load(load_once<libssl_functions, fill_libssl>(), "OpenSSL");
}

} // namespace kelvix::host::serve
