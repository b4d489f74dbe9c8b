// The module's entry point: the handshake with the host.
#include "hooks.h"
#include "host_record.h"
#include "module_state.h"
#include "plugin_constants.h"
#include "revision.h"

#include "kelvix/kelvix.h"

#include <cstring>

extern "C" KELVIX_EXPORT std::int32_t KELVIX_ABI init(host_api* host, plugin_info* info)
{
    using namespace kelvix;
    // Stored before any test, so it stays stored when the handshake fails.
    plugin::store_host(host);
    // The host's first request is near: make sure the worker is there to
    // take it (and has started before a host that gives up here exits).
    service::module_state::current().await_worker_waiting();
    // A record without the operations the handshake needs is not a host
    // record of this layout either.
    if (!host || host->abi_version != KELVIX_HOST_ABI_VERSION || !host->check_revision || !info)
        return KELVIX_INIT_BAD_HOST_ABI;
    if (!host->check_revision(&service::module_state::current().revision.value)) {
        if (host->print)
            host->print("plugin kelvix is oudated, please get a newer version");
        return KELVIX_INIT_OUTDATED;
    }

    std::memcpy(info->version_a, plugin::version_a.part, sizeof info->version_a);
    std::memcpy(info->version_b, plugin::version_b.part, sizeof info->version_b);
    info->revision = plugin::revision_text;
    info->on_shutdown = service::on_shutdown;
    info->on_poll = service::on_poll;
    info->on_option = service::on_option;
    info->option_names = plugin::option_names;
    return KELVIX_INIT_OK;
}
