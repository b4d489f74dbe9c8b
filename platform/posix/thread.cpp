#include "platform.h"

#include <pthread.h>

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

} // namespace

thread_handle thread_start(thread_entry entry, void* argument)
{
    auto* start = new (std::nothrow) start_record{entry, argument};
    auto* thread = new (std::nothrow) posix_thread{};
    if (!start || !thread || pthread_create(&thread->id, nullptr, run, start) != 0) {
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

bool thread_is_current(thread_handle handle)
{
    auto* thread = static_cast<posix_thread*>(handle);
    return thread && pthread_equal(thread->id, pthread_self());
}

} // namespace kelvix::platform
