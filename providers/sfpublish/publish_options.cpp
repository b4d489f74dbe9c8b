#include "publish_options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kelvix::providers {

const char* const publish_usage =
    "usage: kelvix-sfpublish [--once] [--interval SECONDS] [--only PATTERN]... [--skip PATTERN]... [--list]\n"
    "Publishes every temperature of the kernel's sensor tree (up to 32) in\n"
    "SpeedFan's shared-memory record /SFSharedMemory_ALM, refreshed every\n"
    "SECONDS (default 2), until SIGINT, SIGTERM or SIGHUP removes it. --once\n"
    "publishes a single time and leaves the record in place.\n"
    "Beside it, /SFSharedMemory_ALM.sensors describes each slot (chip, device,\n"
    "label, limits) and names the sensors left out; kelvix-host shows it.\n"
    "  --only PATTERN  publish only sensors matching a PATTERN (repeatable)\n"
    "  --skip PATTERN  leave out sensors matching a PATTERN (repeatable)\n"
    "      PATTERN is CHIP or CHIP:LABEL with shell wildcards, e.g.\n"
    "      --only 'coretemp:*' --skip 'nct6798:AUXTIN*'; a channel without a\n"
    "      label matches by its name ('jc42:temp1'). Slots keep the tree order.\n"
    "  --list          print every sensor of the machine with its slot (or\n"
    "                  \"not published\"), value and limits; publish nothing\n"
    "KELVIX_SYSFS_ROOT moves the sysfs root (default /sys).\n";

bool parse_publish_options(int argc, char** argv, publish_options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--once") {
            options.once = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--list") {
            options.list = true;
        } else if (argument == "--only" || argument == "--skip") {
            if (i + 1 == argc || argv[i + 1][0] == '\0') {
                error = std::string(argument) + " needs a pattern";
                return false;
            }
            (argument == "--only" ? options.patterns.only : options.patterns.skip).emplace_back(argv[++i]);
        } else if (argument == "--interval") {
            if (i + 1 == argc) {
                error = "--interval needs a value";
                return false;
            }
            char* end = nullptr;
            const double seconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
                error = std::string("bad interval: ") + argv[i];
                return false;
            }
            options.interval_seconds = seconds;
        } else {
            error = "unknown option: " + std::string(argument);
            return false;
        }
    }
    return true;
}

} // namespace kelvix::providers
