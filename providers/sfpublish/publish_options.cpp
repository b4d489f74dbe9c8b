/*
 * Turns the command line into a publish_options value and holds the help text. One getopt_long
 * loop writes each option straight into the caller's struct as it is met, so after a failure the
 * options read before the bad one are already stored. A false return comes with a message in
 * error; a true return leaves error untouched. Help, version and list are only recorded as flags,
 * and parsing goes on after them. The loop relies on getopt's global variables, so two threads
 * must not run it at once.
 */
#include "publish_options.h"

#include "kelvix_contracts/decimal_text.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>

namespace kelvix::providers {
namespace {
// A refresh reads a few sysfs files: one a millisecond is the most that is
// not a busy loop.
constexpr double shortest_interval_seconds = 0.001;
} // namespace

// The default interval quoted here, 2, is not derived from the initial interval_seconds = 2.0 in
// publish_options; a change to one has to be made in the other by hand.
const char* const publish_usage = "Usage: kelvix-sfpublish [OPTION]...\n"
                                  "Publish every temperature of the kernel's sensor tree (up to 32) in\n"
                                  "SpeedFan's shared-memory record /SFSharedMemory_ALM. Beside it,\n"
                                  "/SFSharedMemory_ALM.sensors describes each slot (chip, device, label,\n"
                                  "limits) and names the sensors left out; kelvix-host shows it.\n"
                                  "\n"
                                  "  --once              publish a single time and leave the record in place\n"
                                  "  --interval SECONDS  refresh the record this often (default 2)\n"
                                  "  --only PATTERN      publish only sensors matching a PATTERN (repeatable)\n"
                                  "  --skip PATTERN      leave out sensors matching a PATTERN (repeatable)\n"
                                  "                      PATTERN is CHIP or CHIP:LABEL with shell wildcards,\n"
                                  "                      e.g. --only 'coretemp:*' --skip 'nct6798:AUXTIN*'; a\n"
                                  "                      channel without a label matches by its name\n"
                                  "                      ('jc42:temp1'). Slots keep the tree order. A\n"
                                  "                      pattern that matches no sensor is a usage error.\n"
                                  "  --list              print every sensor of the machine with its slot (or\n"
                                  "                      \"not published\"), value and limits; publish nothing\n"
                                  "  --version           show the version\n"
                                  "  -h, --help          show this help\n"
                                  "\n"
                                  "As a daemon it refreshes the record until SIGINT or SIGTERM removes it.\n"
                                  "Slots are given at start and at SIGHUP (which re-reads the sensor tree),\n"
                                  "and only then: a sleeping device keeps its slots, at 0, marked asleep in\n"
                                  "the description, and is never woken. KELVIX_SYSFS_ROOT moves the sysfs\n"
                                  "root (default /sys).\n"
                                  "\n"
                                  "Exit status:\n"
                                  "  0  published (a daemon: stopped by SIGINT or SIGTERM)\n"
                                  "  1  the record could not be created, reserved or mapped, or\n"
                                  "     /SFSharedMemory_ALM belongs to another account\n"
                                  "  2  usage error (a pattern that matches no sensor too)\n"
                                  "  3  another publisher owns /SFSharedMemory_ALM\n";

bool parse_publish_options(int argc, char** argv, publish_options& options, std::string& error)
{
    // Values start at 256, above every character code, so an option with only a long form cannot
    // collide with 'h', ':' or the '?' that getopt returns for an unknown option.
    enum : int { once_option = 256, interval_option, version_option, list_option, only_option, skip_option };
    const option table[] = {
        {"once", no_argument, nullptr, once_option},       {"interval", required_argument, nullptr, interval_option},
        {"list", no_argument, nullptr, list_option},       {"only", required_argument, nullptr, only_option},
        {"skip", required_argument, nullptr, skip_option}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version_option}, {nullptr, 0, nullptr, 0},
    };
    // "+": stop at the first non-option; ":": a missing value comes back as
    // ':' rather than as a message of getopt's own.
    opterr = 0;
    // Zero rather than one makes glibc's getopt start afresh, dropping any position kept from an
    // earlier scan; scanning still begins after argv[0].
    optind = 0;
    for (int key; (key = ::getopt_long(argc, argv, "+:h", table, nullptr)) != -1;) {
        switch (key) {
        case once_option: options.once = true; break;
        case 'h': options.help = true; break;
        case version_option: options.version = true; break;
        case list_option: options.list = true; break;
        case only_option:
        case skip_option:
            // Both `--only ''` and `--only=` arrive as an empty string. As a chip pattern it could
            // match only an empty chip name, so it is refused here.
            if (*optarg == '\0') {
                error = std::string(key == only_option ? "--only" : "--skip") + " needs a pattern";
                return false;
            }
            (key == only_option ? options.patterns.only : options.patterns.skip).emplace_back(optarg);
            break;
        case interval_option: {
            // Text that is no number and a number out of range share one message. Both ends are
            // allowed: 0.001 and 86400 pass, 0 and 86401 do not. The 0.0 fallback is never stored,
            // since a missing value fails the first test. A repeated --interval overwrites the
            // earlier one, whereas --only and --skip add to their lists.
            const std::optional<double> value = contracts::parse_decimal(optarg);
            const double seconds = value.value_or(0.0);
            if (!value || seconds < shortest_interval_seconds || seconds > 86400) {
                error = std::string("bad interval: ") + optarg;
                return false;
            }
            options.interval_seconds = seconds;
            break;
        }
        case ':':
            // optopt holds the table value of the option whose argument is missing. Only three
            // options require one, so what is neither --interval nor --only is --skip.
            error = optopt == interval_option ? "--interval needs a value"
                    : optopt == only_option   ? "--only needs a pattern"
                                              : "--skip needs a pattern";
            return false;
        default: error = "unknown option: " + std::string(argv[optind - 1]); return false;
        }
    }
    // Because of the '+', later options are not read once an operand is met: with `--once now
    // --list`, optind points at `now`, which is reported, and the list flag is never set.
    if (optind < argc) {
        error = "unknown option: " + std::string(argv[optind]);
        return false;
    }
    return true;
}

} // namespace kelvix::providers
