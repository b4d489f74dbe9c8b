#include "hooks.h"
#include "module_state.h"

#include <cstring>

namespace kelvix::service {

bool KELVIX_ABI on_option(const char* name, const char* value)
{
    if (!name)
        return false;
    module_state& state = module_state::current();
    if (std::strcmp(name, "interface") == 0) {
        // Not validated here: an unknown name is reported when a reading is
        // requested.
        sdl_lock data(state.data_mutex);
        strtool_string& selected = state.selected.text();
        selected.clear();
        selected.append(value ? value : "");
        return true;
    }
    if (std::strncmp(name, "gettemp", 7) == 0) {
        state.request_reading();
        return true;
    }
    return false;
}

} // namespace kelvix::service
