// Where --serve listens: "PORT", "ADDRESS:PORT" or "[IPv6]:PORT". Parsed
// once, with the command line; the server binds what it says.
#pragma once

#include <optional>
#include <string>

namespace kelvix::host {

struct listen_address {
    std::string host = "127.0.0.1"; // loopback unless another address is given
    int port = 0;                   // 0: any free port
};

// Unset when the text is no address and port.
std::optional<listen_address> parse_listen_address(const std::string& text);

} // namespace kelvix::host
