/*
 * Splits the text at its last colon into host and port, and keeps the default host when there is
 * no colon. Whether the host is a real address is not checked here.
 */
#include "listen_address.h"

#include <cstdlib>

namespace kelvix::host {
namespace {

std::optional<int> parse_port(const std::string& text)
{
    // Five digits at most keep strtol from overflowing, and the digit test refuses the signs and
    // spaces it would accept. "70000" passes here and fails the range check.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > 65535)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::optional<listen_address> parse_listen_address(const std::string& text)
{
    listen_address address;
    std::string port_text = text;
    // The last colon, so "[::1]:9000" gives "[::1]" and "9000".
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string::npos)
            return std::nullopt; // IPv6 needs its brackets
        if (host.empty())
            return std::nullopt;
        address.host = host;
        port_text = text.substr(colon + 1);
    }
    const std::optional<int> port = parse_port(port_text);
    if (!port)
        return std::nullopt;
    address.port = *port;
    return address;
}

} // namespace kelvix::host
