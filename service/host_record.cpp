/*
 * Shares one host pointer between threads; the release store makes earlier writes visible to the
 * acquiring reader.
 */
#include "host_record.h"

#include <atomic>

namespace kelvix::plugin {

namespace {
std::atomic<host_api*> host_record{nullptr};
}

void store_host(host_api* host)
{
    host_record.store(host, std::memory_order_release);
}

const host_api* current_host()
{
    return host_record.load(std::memory_order_acquire);
}

} // namespace kelvix::plugin
