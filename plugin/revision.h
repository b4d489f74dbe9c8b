#pragma once

namespace kelvix::plugin {

// Seven lowercase hexadecimal digits naming the commit the module was built
// from, fixed at build time.
extern const char revision_text[];

} // namespace kelvix::plugin
