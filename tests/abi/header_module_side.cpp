// The header as the module sees it: the export's declaration matches the
// type hosts resolve it as.
#define KELVIX_BUILDING_MODULE
#include "kelvix/kelvix.h"

#include <type_traits>

static_assert(std::is_same_v<decltype(&init), kelvix_init_fn>);
