// The hooks the plugin hands to the host through plugin_info.
#pragma once

#include "kelvix/kelvix.h"

#include <cstdint>

namespace kelvix::service {

std::int32_t KELVIX_ABI on_shutdown();
void KELVIX_ABI on_poll();
bool KELVIX_ABI on_option(const char* name, const char* value);

} // namespace kelvix::service
