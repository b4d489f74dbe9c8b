#include "platform.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>
#include <new>

namespace kelvix::platform {

namespace {

struct start_record {
    thread_entry entry;
    void* argument;
};

void* run(void* raw)
{
    start_record start = *static_cast<start_record*>(raw);
    delete static_cast<start_record*>(raw);
    start.entry(start.argument);
    return nullptr;
}

struct posix_thread {
    pthread_t id;
};

// Every signal the kernel sends to a whole process. Those raised by the
// faulting instruction itself stay open: blocking them would not stop them.
sigset_t asynchronous_signals()
{
    sigset_t set;
    sigfillset(&set);
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&set, synchronous);
    return set;
}

} // namespace

thread_handle thread_start(thread_entry entry, void* argument)
{
    auto* start = new (std::nothrow) start_record{entry, argument};
    auto* thread = new (std::nothrow) posix_thread{};
    // A new thread inherits its creator's mask: block everything for the
    // creation only, so that the host's handlers, and a host that takes its
    // signals with sigwait, never see the plugin's thread.
    const sigset_t blocked = asynchronous_signals();
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    const int created = (start && thread) ? pthread_create(&thread->id, nullptr, run, start) : -1;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) {
        delete start;
        delete thread;
        return nullptr;
    }
    return thread;
}

void thread_join(thread_handle handle)
{
    auto* thread = static_cast<posix_thread*>(handle);
    if (!thread)
        return;
    pthread_join(thread->id, nullptr);
    delete thread;
}

// The dynamic loader's own lock is never held across a call into the module
// (constructors and destructors of a shared object run outside it in glibc),
// and thread ends do not need it.
bool thread_holds_loader_lock()
{
    return false;
}

} // namespace kelvix::platform
