#include "plugin_constants.h"

namespace kelvix::plugin {

const version_triple version_b{{0, 8, 0}};
const char* const option_names[3] = {"interface", "gettemp", nullptr};

} // namespace kelvix::plugin
