/*
 * Presents a child's result as lines or as a report for test messages, and offers a run_child that
 * packs separate arguments into child_options and passes them on.
 */
#include "child_process.h"

#include <sstream>

namespace kelvix::test {

std::vector<std::string> child_result::out_lines() const
{
    std::vector<std::string> lines;
    std::istringstream stream(out);
    // A final newline adds no empty line, but blank lines in between stay: "a\n\nb\n" gives "a",
    // "" and "b".
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string child_result::describe() const
{
    std::ostringstream text;
    if (!started) {
        text << "not started";
    } else {
        if (timed_out)
            text << "timed out; ";
        if (exited)
            text << "exit code " << exit_code;
        else
            text << "ended abnormally: signal " << signal << ", code " << exit_code;
        if (interrupted)
            text << "; interrupted";
    }
    // The captured text goes in unchanged; the marker after it starts on a new line only if the
    // text ends with one.
    text << "\n--- stdout ---\n" << out << "--- stderr ---\n" << err << "---";
    return text.str();
}

child_result run_child(const std::vector<std::string>& argv, const environment& variables, int timeout_seconds,
                       const std::string& working_directory)
{
    child_options options;
    options.variables = variables;
    options.working_directory = working_directory;
    options.timeout_seconds = timeout_seconds;
    return run_child(argv, options);
}

} // namespace kelvix::test
