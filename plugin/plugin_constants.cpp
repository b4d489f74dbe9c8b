/*
 * Storage for the version the handshake copies and the option list it points to.
 */
#include "plugin_constants.h"

namespace kelvix::plugin {

const version_triple version_b{{KELVIX_VERSION_B_MAJOR, KELVIX_VERSION_B_MINOR, KELVIX_VERSION_B_PATCH}};
const char* const option_names[3] = {"interface", "gettemp", nullptr};

} // namespace kelvix::plugin
