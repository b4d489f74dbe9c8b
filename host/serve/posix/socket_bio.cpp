// POSIX: send(2) with MSG_NOSIGNAL, recv(2).
#include "serve/socket_bio.h"

#include "serve/posix/openssl_library.h"

#include <sys/socket.h>

#include <cerrno>

namespace kelvix::host::serve {
namespace {

// OpenSSL calls what follows, so it is loaded by then.
const libcrypto_functions& crypto()
{
    return loaded_libssl();
}

int socket_of(BIO* bio)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(crypto().BIO_get_data(bio)));
}

// OpenSSL's BIO_clear_retry_flags, BIO_set_retry_write and BIO_set_retry_read.
void clear_retry_flags(BIO* bio)
{
    crypto().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
}

void set_retry(BIO* bio, int direction)
{
    crypto().BIO_set_flags(bio, direction | BIO_FLAGS_SHOULD_RETRY);
}

bool try_again_later()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int write_socket(BIO* bio, const char* data, int size)
{
    clear_retry_flags(bio);
    const ssize_t sent = send(socket_of(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<int>(sent);
    if (try_again_later())
        set_retry(bio, BIO_FLAGS_WRITE);
    return -1;
}

int read_socket(BIO* bio, char* buffer, int size)
{
    clear_retry_flags(bio);
    const ssize_t got = recv(socket_of(bio), buffer, static_cast<std::size_t>(size), 0);
    if (got > 0)
        return static_cast<int>(got);
    if (got == 0) {
        // What BIO_eof reports: OpenSSL tells a peer that closed from one
        // that has nothing to say yet by it.
        crypto().BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        return 0;
    }
    if (try_again_later())
        set_retry(bio, BIO_FLAGS_READ);
    return -1;
}

long control_socket(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_EOF: return crypto().BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    case BIO_CTRL_FLUSH: return 1; // nothing is held back
    default: return 0;
    }
}

int create_socket(BIO*)
{
    return 1;
}
int destroy_socket(BIO*)
{
    return 1;
} // the socket stays open: it is the server's

BIO_METHOD* make_method(const libcrypto_functions& f)
{
    BIO_METHOD* method =
        f.BIO_meth_new(f.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kelvix socket");
    if (!method)
        return nullptr;
    f.BIO_meth_set_write(method, write_socket);
    f.BIO_meth_set_read(method, read_socket);
    f.BIO_meth_set_ctrl(method, control_socket);
    f.BIO_meth_set_create(method, create_socket);
    f.BIO_meth_set_destroy(method, destroy_socket);
    return method;
}

} // namespace

BIO* new_socket_bio(std::uintptr_t handle)
{
    // Made once and kept for the process: every session shares it.
    const libcrypto_functions& f = crypto();
    static BIO_METHOD* const method = make_method(f);
    if (!method)
        return nullptr;
    BIO* bio = f.BIO_new(method);
    if (!bio)
        return nullptr;
    f.BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(handle)));
    f.BIO_set_init(bio, 1);
    return bio;
}

} // namespace kelvix::host::serve
