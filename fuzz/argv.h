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
// Whether some argument may ask for the option `name` ("--name") as
// getopt_long reads it: the whole name or an abbreviation ("--fahr"), alone
// or with "=value", or, for an option with a short form, its letter in a
// cluster of short options ("-jf"). Errs towards yes: an option's name can
// also be another option's value.
inline bool mentions(const std::vector<std::string>& arguments, const std::string& name, char letter = 0)
{
    const std::string word = name.substr(2);
    for (const std::string& argument : arguments) {
        if (argument.size() > 2 && argument.rfind("--", 0) == 0) {
            const std::string given = argument.substr(
                2, argument.find('=') == std::string::npos ? std::string::npos : argument.find('=') - 2);
            if (!given.empty() && word.rfind(given, 0) == 0)
                return true;
        } else if (letter && argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
                   argument.find(letter) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace kelvix::fuzz
