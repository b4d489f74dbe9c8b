// Which Host a request may name, against DNS rebinding: a web page whose
// name an attacker points at 127.0.0.1 sends its own name as the Host, and
// is refused.
#pragma once

#include "serve/http_request_parser.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelvix::host::serve {

// Whether `request` names this server: a Host that is an IP literal (v4, or
// v6 in brackets; a port or not), localhost, this machine's short name or a
// name whose first label it is, one of `also_allowed` (names the user gave,
// such as a DNS alias the scrapers use; any case), or none at all in
// HTTP/1.0.
bool host_is_ours(const http_request& request, std::string_view machine_name,
                  const std::vector<std::string>& also_allowed = {});

} // namespace kelvix::host::serve
