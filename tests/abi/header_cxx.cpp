// The public header compiles as C++ and its types are plain C records. A
// host's own function named init does not clash with the header: only the
// module sees the export's declaration.
#include "kelvix/kelvix.h"

#include <type_traits>

static_assert(std::is_standard_layout_v<host_api> && std::is_trivial_v<host_api>);
static_assert(std::is_standard_layout_v<plugin_info> && std::is_trivial_v<plugin_info>);

static int init()
{
    return 0;
}

int kelvix_header_cxx_check();
int kelvix_header_cxx_check()
{
    return sizeof(host_api) > 0 && init() == 0;
}
