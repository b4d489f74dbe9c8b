// Which text form /metrics answers a request with, from its Accept header:
// OpenMetrics 1.0 when the header names it (application/openmetrics-text,
// version 1.0.0 or none) at least as acceptable as the Prometheus text
// 0.0.4; the Prometheus text otherwise, wildcards and nonsense included, as
// the Prometheus client libraries do. Pure, for tests and fuzzing.
#pragma once

#include "exposition_format.h"

#include <string_view>

namespace kelvix::host::serve {

// `accept`: every Accept header of the request, joined with commas; empty
// when it has none.
exposition_format negotiated_exposition(std::string_view accept);

} // namespace kelvix::host::serve
