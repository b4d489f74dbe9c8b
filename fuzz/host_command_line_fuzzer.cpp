// Any arguments to kelvix-host: a parse either succeeds with every value in
// range or fails with a message.
#include "argv.h"
#include "expect.h"
#include "host/command_line.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace kelvix::fuzz;
using kelvix::host::parse_command_line;

namespace {

bool starts_with(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool is_seconds(double seconds)
{
    return std::isfinite(seconds) && seconds > 0.0 && seconds <= 86400.0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> arguments = split_arguments(data, size);
    const kelvix::host::command_line parsed = parse_command_line(arguments);
    const kelvix::host::host_options& options = parsed.options;

    if (!parsed.valid()) {
        // Options that do not go together are named too ("--check needs ...").
        expect(starts_with(parsed.error, "option ") || starts_with(parsed.error, "unknown option ") ||
                   starts_with(parsed.error, "unexpected argument '") || starts_with(parsed.error, "--"),
               "a failed parse says which option or argument is wrong");
        return 0;
    }
    expect(!options.watch_seconds || is_seconds(*options.watch_seconds), "--watch within 0..86400 s");
    expect(is_seconds(options.timeout_seconds), "--timeout within 0..86400 s");
    expect(!options.count || *options.count >= 1, "--count at least 1");
    expect(is_seconds(options.interval_seconds), "--interval within 0..86400 s");
    using kelvix::host::own_limit;
    expect(!options.check || options.warn_range || options.crit_range || options.warn_limit != own_limit::none ||
               options.crit_limit != own_limit::none,
           "--check with a threshold");
    // Only a missing start or end is infinite, and no end is NaN.
    for (const auto* range : {&options.warn_range, &options.crit_range})
        expect(!*range || ((*range)->start <= (*range)->end && (*range)->start < HUGE_VAL && (*range)->end > -HUGE_VAL),
               "a range with its start not above its end");
    expect(!(options.warn_range && options.crit_range) ||
               !kelvix::host::critical_but_not_warning(*options.warn_range, *options.crit_range),
           "every CRITICAL temperature a WARNING one too");

    // Nothing is set that the arguments did not ask for (an option's name
    // can also be another option's value, so only this way round).
    const auto asked = [&](bool set, const char* name, char letter = 0) {
        return !set || mentions(arguments, name, letter);
    };
    expect(asked(options.show_help, "--help", 'h'), "--help asked for");
    expect(asked(options.show_version, "--version"), "--version asked for");
    expect(asked(options.json, "--json", 'j') || mentions(arguments, "--format"), "--json asked for");
    expect(asked(options.exposition.has_value(), "--format"), "--format prometheus or openmetrics asked for");
    expect(asked(options.fahrenheit, "--fahrenheit", 'f'), "--fahrenheit asked for");
    expect(asked(!options.plugin_path.empty(), "--plugin"), "--plugin asked for");
    expect(asked(options.interface_name.has_value(), "--interface"), "--interface asked for");
    expect(asked(options.watch_seconds.has_value(), "--watch"), "--watch asked for");
    expect(asked(options.count.has_value(), "--count"), "--count asked for");
    if (!mentions(arguments, "--timeout"))
        expect(options.timeout_seconds == 5.0, "the default timeout");
    return 0;
}
