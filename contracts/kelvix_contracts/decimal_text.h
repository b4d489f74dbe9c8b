// Numbers on command lines, as people write them: an optional sign, digits
// and at most one decimal point ("2", "0.5", "-10", "85.5"). What strtod
// takes beyond that (hexadecimal "0x50", exponents "1e-9", "inf", "nan",
// leading spaces) is refused, so that no surprising value gets through.
// Shared by kelvix-host and kelvix-sfpublish.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kelvix::contracts {

inline std::optional<double> parse_decimal(const std::string& text)
{
    std::size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digits = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    if (!digits)
        return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

} // namespace kelvix::contracts
