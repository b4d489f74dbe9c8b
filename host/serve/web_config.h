// --web-config FILE: the web configuration file of Prometheus exporters
// (tls_server_config, http_server_config, basic_auth_users), read strictly:
// a key it does not know, or a setting this server cannot honour, is an
// error naming the field, never something quietly left out.
#pragma once

#include "serve/connection_security.h"
#include "serve/tls_session.h"

#include <map>
#include <optional>
#include <string>

namespace kelvix::host::serve {

struct web_config {
    std::optional<tls_settings> tls;          // unset: plain HTTP
    std::map<std::string, std::string> users; // name -> bcrypt hash; empty: no authentication
};

// The file's settings; paths in it are taken from the file's folder. None
// when it cannot be read or is wrong, with `error` naming the file, the field
// and what is wrong with it. An empty file asks for nothing.
std::optional<web_config> parse_web_config(const std::string& path, std::string& error);

// The file made into what the server carries: its certificate and key
// loaded and checked now, its users' checks ready to run.
std::optional<connection_security> load_web_config(const std::string& path, std::string& error);

} // namespace kelvix::host::serve
