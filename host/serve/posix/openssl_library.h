// OpenSSL for --web-config, loaded (dlopen) the first time a web
// configuration needs it and kept for the process, so that every other run
// of kelvix-host maps neither library. kelvix-host links no OpenSSL: its
// functions are called through these tables only (a direct call fails the
// link), and OpenSSL's macros through the functions they stand for
// (SSL_CTX_ctrl, BIO_set_flags, ...).
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <string>

namespace kelvix::host::serve {

constexpr const char* libcrypto_file = "libcrypto.so.3";
constexpr const char* libssl_file = "libssl.so.3";

// Basic authentication's keyed digests and the BIO and error queue of TLS.
struct libcrypto_functions {
    decltype(&::ERR_peek_error) ERR_peek_error = nullptr;
    decltype(&::ERR_peek_last_error) ERR_peek_last_error = nullptr;
    decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
    decltype(&::ERR_reason_error_string) ERR_reason_error_string = nullptr;
    decltype(&::BIO_new) BIO_new = nullptr;
    decltype(&::BIO_get_data) BIO_get_data = nullptr;
    decltype(&::BIO_set_data) BIO_set_data = nullptr;
    decltype(&::BIO_set_init) BIO_set_init = nullptr;
    decltype(&::BIO_set_flags) BIO_set_flags = nullptr;
    decltype(&::BIO_clear_flags) BIO_clear_flags = nullptr;
    decltype(&::BIO_test_flags) BIO_test_flags = nullptr;
    decltype(&::BIO_get_new_index) BIO_get_new_index = nullptr;
    decltype(&::BIO_meth_new) BIO_meth_new = nullptr;
    decltype(&::BIO_meth_set_write) BIO_meth_set_write = nullptr;
    decltype(&::BIO_meth_set_read) BIO_meth_set_read = nullptr;
    decltype(&::BIO_meth_set_ctrl) BIO_meth_set_ctrl = nullptr;
    decltype(&::BIO_meth_set_create) BIO_meth_set_create = nullptr;
    decltype(&::BIO_meth_set_destroy) BIO_meth_set_destroy = nullptr;
    decltype(&::RAND_bytes) RAND_bytes = nullptr;
    decltype(&::EVP_sha256) EVP_sha256 = nullptr;
    decltype(&::HMAC) HMAC = nullptr;
    decltype(&::CRYPTO_memcmp) CRYPTO_memcmp = nullptr;
};

// TLS sessions, with libcrypto's functions besides.
struct libssl_functions : libcrypto_functions {
    decltype(&::TLS_server_method) TLS_server_method = nullptr;
    decltype(&::SSL_CTX_new) SSL_CTX_new = nullptr;
    decltype(&::SSL_CTX_free) SSL_CTX_free = nullptr;
    decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl = nullptr;
    decltype(&::SSL_CTX_set_options) SSL_CTX_set_options = nullptr;
    decltype(&::SSL_CTX_set_default_passwd_cb) SSL_CTX_set_default_passwd_cb = nullptr;
    decltype(&::SSL_CTX_use_certificate_chain_file) SSL_CTX_use_certificate_chain_file = nullptr;
    decltype(&::SSL_CTX_use_PrivateKey_file) SSL_CTX_use_PrivateKey_file = nullptr;
    decltype(&::SSL_CTX_check_private_key) SSL_CTX_check_private_key = nullptr;
    decltype(&::SSL_load_client_CA_file) SSL_load_client_CA_file = nullptr;
    decltype(&::SSL_CTX_set_client_CA_list) SSL_CTX_set_client_CA_list = nullptr;
    decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations = nullptr;
    decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify = nullptr;
    decltype(&::SSL_CTX_set_session_id_context) SSL_CTX_set_session_id_context = nullptr;
    decltype(&::SSL_CTX_set_security_level) SSL_CTX_set_security_level = nullptr;
    decltype(&::SSL_CTX_set_cipher_list) SSL_CTX_set_cipher_list = nullptr;
    decltype(&::SSL_new) SSL_new = nullptr;
    decltype(&::SSL_free) SSL_free = nullptr;
    decltype(&::SSL_set_bio) SSL_set_bio = nullptr;
    decltype(&::SSL_set_accept_state) SSL_set_accept_state = nullptr;
    decltype(&::SSL_do_handshake) SSL_do_handshake = nullptr;
    decltype(&::SSL_read_ex) SSL_read_ex = nullptr;
    decltype(&::SSL_write_ex) SSL_write_ex = nullptr;
    decltype(&::SSL_is_init_finished) SSL_is_init_finished = nullptr;
    decltype(&::SSL_shutdown) SSL_shutdown = nullptr;
    decltype(&::SSL_get_error) SSL_get_error = nullptr;
};

// The library's functions, loaded at the first call (once, whichever thread
// asks); null when it cannot be loaded, with the reason (naming the file
// and what dlopen said) in `error`. libssl loads libcrypto too.
const libcrypto_functions* load_libcrypto(std::string& error);
const libssl_functions* load_libssl(std::string& error);

// The functions of a library an earlier load_* call loaded: for the code
// OpenSSL calls back, which runs only once it is. Ends the process if not.
const libssl_functions& loaded_libssl();

} // namespace kelvix::host::serve
