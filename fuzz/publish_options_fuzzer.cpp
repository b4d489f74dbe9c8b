// Any arguments to kelvix-sfpublish: a parse either succeeds with an
// interval in range or fails with a message.
#include "argv.h"
#include "expect.h"
#include "providers/sfpublish/publish_options.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace kelvix::fuzz;
using kelvix::providers::parse_publish_options;
using kelvix::providers::publish_options;

namespace {

// Searching backwards from position 0 can only match at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments = split_arguments(data, size);
    // argv as main gets it: the program name, the arguments, a null pointer.
    std::vector<char*> argv;
    std::string program = "kelvix-sfpublish";
    // argv holds pointers into program and arguments, so neither may be resized or destroyed until
    // the parse is done.
    argv.push_back(program.data());
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    publish_options options;
    std::string error;
    // The count leaves out the closing null pointer: two arguments make four entries in argv and a
    // count of 3.
    const bool ok = parse_publish_options(static_cast<int>(argv.size() - 1), argv.data(), options, error);
    if (!ok) {
        // Only the beginning is compared, so the text after each prefix may vary with the input.
        expect(starts_with(error, "--interval needs a value") || starts_with(error, "--only needs a pattern") ||
                   starts_with(error, "--skip needs a pattern") || starts_with(error, "bad interval: ") ||
                   starts_with(error, "unknown option: "),
               "a failed parse says which option or value is wrong");
        return 0;
    }
    expect(error.empty(), "a valid parse has no message");
    expect(std::isfinite(options.interval_seconds) && options.interval_seconds > 0.0 &&
               options.interval_seconds <= 86400.0,
           "the interval within 0..86400 s");
    // The default can be demanded only when the option appears nowhere among the arguments.
    if (!mentions(arguments, "--interval"))
        expect(options.interval_seconds == 2.0, "the default interval");
    // Checked one way only: a mention of the name does not require the option to be set. The same
    // holds for --help.
    expect(!options.once || mentions(arguments, "--once"), "--once asked for");
    expect(!options.help || mentions(arguments, "--help", 'h'), "--help asked for");
    return 0;
}
