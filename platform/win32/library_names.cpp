#include "platform.h"

namespace kelvix::platform {

const char* const coretemp_library_name = "GetCoreTempInfo.dll";
const char* const gpu_library_name = "nvsdk.dll";

} // namespace kelvix::platform
