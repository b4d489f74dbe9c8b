// Preloaded into a kelvix-host under test: its first accept() or accept4()
// calls fail, one for each error named in KELVIX_ACCEPT_FAILURES
// ("ENOBUFS,EMFILE"), as the system's would when it runs short; every
// call after those is the system's own.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> calls{0};

int error_named(const char* name, std::size_t length)
{
    struct known {
        const char* name;
        int error;
    };
    static const known errors[] = {{"ENOBUFS", ENOBUFS},
                                   {"EMFILE", EMFILE},
                                   {"ENFILE", ENFILE},
                                   {"ENOMEM", ENOMEM},
                                   {"ECONNABORTED", ECONNABORTED}};
    for (const known& e : errors)
        if (std::strlen(e.name) == length && std::strncmp(e.name, name, length) == 0)
            return e.error;
    return EPROTO;
}

// The error the call numbered `call` fails with; 0: it does not fail.
int injected_error(int call)
{
    const char* list = std::getenv("KELVIX_ACCEPT_FAILURES");
    for (int i = 0; list && *list; ++i) {
        const char* end = std::strchr(list, ',');
        const std::size_t length = end ? static_cast<std::size_t>(end - list) : std::strlen(list);
        if (i == call)
            return error_named(list, length);
        list = end ? end + 1 : nullptr;
    }
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int accept4(int fd, sockaddr* address, socklen_t* length, int flags)
{
    if (const int error = injected_error(calls++)) {
        errno = error;
        return -1;
    }
    using accept4_fn = int (*)(int, sockaddr*, socklen_t*, int);
    static const auto real = reinterpret_cast<accept4_fn>(dlsym(RTLD_NEXT, "accept4"));
    return real(fd, address, length, flags);
}

extern "C" __attribute__((visibility("default"))) int accept(int fd, sockaddr* address, socklen_t* length)
{
    if (const int error = injected_error(calls++)) {
        errno = error;
        return -1;
    }
    using accept_fn = int (*)(int, sockaddr*, socklen_t*);
    static const auto real = reinterpret_cast<accept_fn>(dlsym(RTLD_NEXT, "accept"));
    return real(fd, address, length);
}
