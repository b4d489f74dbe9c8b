/*
 * Defines the POSIX library names, without a slash so that dlopen searches for them.
 */
#include "platform.h"

namespace kelvix::platform {

const char* const coretemp_library_name = "libGetCoreTempInfo.so";
const char* const gpu_library_name = "libnvsdk.so";

} // namespace kelvix::platform
