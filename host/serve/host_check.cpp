/*
 * Decides whether the Host a request gives may stand for this server. For a Host without brackets,
 * host_is_ours cuts off a port and one trailing dot, then tries what is left as an IPv4 address
 * and after that as a name. Names are lowered on both sides before they are compared. Nothing is
 * kept between calls.
 */
#include "serve/host_check.h"

#include <cctype>
#include <string>

namespace kelvix::host::serve {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_ipv4(std::string_view text)
{
    int parts = 0;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
            value = value * 10 + (text[digits] - '0');
            // Stopping at a fourth digit keeps value at 999 or less, so a long run of digits
            // cannot overflow it.
            if (++digits > 3)
                return false;
        }
        if (digits == 0 || value > 255)
            return false;
        ++parts;
        text.remove_prefix(digits);
        if (text.empty())
            return parts == 4;
        if (text.front() != '.' || parts == 4)
            return false;
        text.remove_prefix(1);
    }
}

bool is_ipv6(std::string_view text)
{
    // A colon is required, so plain hex text such as "cafe" in brackets is no address.
    if (text.find(':') == std::string_view::npos)
        return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
            return false;
    return true;
}

bool is_port(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

bool host_is_ours(const http_request& request, std::string_view machine_name,
                  const std::vector<std::string>& also_allowed)
{
    // An absent or empty Host passes for HTTP/1.0 only. Past this point host has at least one
    // character, which front() below needs.
    if (!request.has_host || request.host.empty())
        return request.minor_version == 0 && request.host.empty();
    std::string_view host = request.host;
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view after = host.substr(close + 1);
        return is_ipv6(host.substr(1, close - 1)) &&
               (after.empty() || (after.front() == ':' && is_port(after.substr(1))));
    }
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        if (!is_port(host.substr(colon + 1)))
            return false;
        host = host.substr(0, colon);
    }
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1); // the root's dot
    if (is_ipv4(host))
        return true;
    const std::string name = lower(host);
    if (name == "localhost")
        return true;
    for (const std::string& allowed : also_allowed)
        if (name == lower(allowed))
            return true;
    // With the machine name "Box1.example.org", machine is "box1": the Hosts "box1" and "box1.lan"
    // match, while "box10" does not, because the prefix compared ends in a dot.
    const std::string machine = lower(machine_name.substr(0, machine_name.find('.')));
    // Without this, a Host of ":80", empty once its port is cut, would equal an empty machine
    // name.
    if (machine.empty())
        return false;
    return name == machine || name.rfind(machine + ".", 0) == 0;
}

} // namespace kelvix::host::serve
