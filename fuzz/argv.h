// A command line from fuzz bytes: the arguments are the NUL-separated runs
// of the input (so an argument never holds a NUL, as in a real argv).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvix::fuzz {

inline std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments;
    if (size == 0)
        return arguments;
    arguments.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back().push_back(static_cast<char>(data[i]));
    }
    return arguments;
}

// Whether `name` is given, alone or as "name=value".
inline bool mentions(const std::vector<std::string>& arguments, const std::string& name)
{
    for (const std::string& argument : arguments)
        if (argument == name || argument.rfind(name + "=", 0) == 0)
            return true;
    return false;
}

} // namespace kelvix::fuzz
