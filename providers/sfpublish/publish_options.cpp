#include "publish_options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kelvix::providers {

const char* const publish_usage =
    "Usage: kelvix-sfpublish [OPTION]...\n"
    "Publish every temperature of the kernel's sensor tree (up to 32) in\n"
    "SpeedFan's shared-memory record /SFSharedMemory_ALM.\n"
    "\n"
    "  --once              publish a single time and leave the record in place\n"
    "  --interval SECONDS  refresh the record this often (default 2)\n"
    "  --version           show the version\n"
    "  -h, --help          show this help\n"
    "\n"
    "As a daemon it refreshes the record until SIGINT or SIGTERM removes it;\n"
    "SIGHUP re-reads the sensor tree at once. KELVIX_SYSFS_ROOT moves the\n"
    "sysfs root (default /sys).\n"
    "\n"
    "Exit status:\n"
    "  0  published (a daemon: stopped by SIGINT or SIGTERM)\n"
    "  1  the record could not be created, reserved or mapped, or\n"
    "     /SFSharedMemory_ALM belongs to another account\n"
    "  2  usage error\n"
    "  3  another publisher owns /SFSharedMemory_ALM\n";

bool parse_publish_options(int argc, char** argv, publish_options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--once") {
            options.once = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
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
