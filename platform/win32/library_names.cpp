/*
 * Points the platform's library names at the contracts' Windows constants, so no spelling is
 * repeated here.
 */
#include "platform.h"

#include "kelvix_contracts/core_temp.h"
#include "kelvix_contracts/gpu.h"

namespace kelvix::platform {

const char* const coretemp_library_name = contracts::core_temp::windows_library;
const char* const gpu_library_name = contracts::gpu::windows_library;

} // namespace kelvix::platform
