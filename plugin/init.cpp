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
    // A record without the operations the handshake needs is not a host
    // record of this layout either.
    if (!host || host->abi_version != KELVIX_HOST_ABI_VERSION || !host->check_revision || !info)
        return KELVIX_INIT_BAD_HOST_ABI;
    service::module_state& state = service::module_state::current();
    if (!host->check_revision(&state.revision.value)) {
        // Every host callback is made with the data mutex held, so that a
        // hook called from inside one knows it (on_shutdown does not wait).
        service::sdl_lock data(state.data_mutex);
        if (host->print)
            host->print(KELVIX_MESSAGE_OUTDATED);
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
