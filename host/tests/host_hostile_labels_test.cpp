// Labels nobody vetted: a planted sysfs tree read by kelvix-sfpublish, and a
// planted description beside its record read by kelvix-host, holding bytes
// that are not UTF-8, terminal controls, bidi overrides and a NUL. Machine
// outputs must parse and keep the text; what people see must not act on
// their terminal. Each test has a /dev/shm of its own.
#include "support/host_under_test.h"
#include "support/http_probe.h"
#include "support/real_programs.h"
#include "support/scratch_machine.h"

#include "kelvix_contracts/speedfan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;
using kelvix::test::child_process;
using kelvix::test::run_child;

// Runs the publisher and the host as child processes over one table of awkward labels, then judges
// what they print in two ways: a byte scan for anything a terminal would obey, and a parse whose
// text is compared with the expected UTF-8. The fixture writes the labels into a coretemp chip's
// files. Tests of the host publish once and then overwrite the shared description, so the record
// has to exist before planting, and planting has to come before the host starts. The last two
// tests carry such bytes in a source name and in a module's file name instead.
const std::string fffd = "\xEF\xBF\xBD";

// One row of the table. The three strings differ because machine outputs replace only what is not
// UTF-8, while output for people may also alter valid controls; shown therefore names a stretch
// that must survive both.
struct hostile_label {
    std::string bytes; // as planted
    std::string utf8;  // as machine outputs must carry it
    std::string shown; // a part a person must still see
};

// Position matters: entry i belongs to channel i + 1. Some literals are split because a hex escape
// swallows every hex digit after it, so the 2 of 2J or the e of evil would join the byte before.
// The NUL label passes its length, 9, or the string would end at nul. Each byte that cannot be
// decoded costs one replacement character: C0 AF gives two, ED A0 80 gives three.
const std::vector<hostile_label> hostile_labels = {
    {"bad \xFF byte", "bad " + fffd + " byte", "byte"},
    {"csi \x9B"
     "2J forged",
     "csi " + fffd + "2J forged", "2J forged"},
    {"c1 \xC2\x9B"
     "2J",
     "c1 \xC2\x9B"
     "2J",
     "c1 "},
    {"esc \x1B[2J", "esc \x1B[2J", "esc "},
    {"osc \x1B]52;c;aGVsbG8=\x07", "osc \x1B]52;c;aGVsbG8=\x07", "52;c;aGVsbG8="},
    {"rtl \xE2\x80\xAE"
     "evil",
     "rtl \xE2\x80\xAE"
     "evil",
     "evil"},
    {std::string("nul\0after", 9), std::string("nul\0after", 9), "after"},
    {"fire \xF0\x9F\x94\xA5", "fire \xF0\x9F\x94\xA5", "fire \xF0\x9F\x94\xA5"},
    {"overlong \xC0\xAF", "overlong " + fffd + fffd, "overlong "},
    {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd, "surrogate "},
};

// nlohmann-json refuses to write a string that is not UTF-8: a check that
// owes nothing to the code under test.
bool is_utf8(const std::string& text)
{
    // dump() is strict by default and throws type_error on invalid UTF-8 instead of replacing it,
    // so the serialised text itself can be thrown away.
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// What in `text` a terminal would act on; empty when nothing. Tab and
// newline are the table's own.
std::string terminal_fault(const std::string& text)
{
    // Checked first so the scan below can trust sequence boundaries: a lone 0x9B, which the C1
    // test would not match, is already reported here.
    if (!is_utf8(text))
        return "text that is not UTF-8";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed,
        // and would all pass as smaller than 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        // Past the end the neighbours read as 0, which lies in none of the ranges tested below.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
            return "a C0 control or DEL at " + std::to_string(i);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F; the table's C2 9B is U+009B, the
        // one-character form of ESC [.
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F)
            return "a C1 control at " + std::to_string(i);
        if (c == 0xD8 && next == 0x9C)
            return "U+061C at " + std::to_string(i);
        // E2 80 8E and 8F are the marks U+200E and U+200F, E2 80 AA to AE are U+202A to U+202E,
        // and E2 81 A6 to A9 are the isolates U+2066 to U+2069. The table's rtl label, E2 80 AE,
        // falls in the second group.
        const bool bidi =
            c == 0xE2 && ((next == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
                          (next == 0x81 && third >= 0xA6 && third <= 0xA9));
        if (bidi)
            return "a bidirectional control at " + std::to_string(i);
    }
    return "";
}

// Returns the whole object, or an empty string when it cannot be opened; the caller tells the two
// apart by looking for a field it expects.
std::string read_object(const char* name)
{
    std::string text;
    const int fd = ::shm_open(name, O_RDONLY, 0);
    if (fd < 0)
        return text;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Replaces the text of an object that already exists. There is no O_CREAT, so it fails when the
// publisher left nothing to overwrite, and O_TRUNC keeps the tail of a longer old text from
// staying behind.
bool write_object(const char* name, const std::string& text)
{
    const int fd = ::shm_open(name, O_WRONLY | O_TRUNC, 0);
    if (fd < 0)
        return false;
    // One write has to take everything; a short write counts as a failure, as half a description
    // would test something else.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// The description with each sensor's label field (the sixth) replaced by
// the hostile label of its channel: temp1 gets the first.
std::string planted(const std::string& description)
{
    std::string out;
    for (std::size_t start = 0; start < description.size();) {
        // A last line without a newline ends at the end of the text; start then moves past the
        // size and the loop stops. Such a line gains a newline in the output.
        const std::size_t end = std::min(description.find('\n', start), description.size());
        std::string line = description.substr(start, end - start);
        if (line.rfind("sensor\t", 0) == 0) {
            std::vector<std::string> parts;
            // Empty fields are kept, so joining the parts again gives the same number of tabs. No
            // label in the table holds a tab or a newline, so planting one cannot shift a field or
            // add a line.
            for (std::size_t from = 0;;) {
                const std::size_t tab = line.find('\t', from);
                parts.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
                if (tab == std::string::npos)
                    break;
                from = tab + 1;
            }
            // The fifth field names the channel: temp3 gives 3 and so entry 2, the C1 label. The
            // at() calls throw on a missing field or a channel outside the table, so an unexpected
            // description fails the test instead of going through unplanted.
            const std::size_t channel = std::stoul(parts.at(4).substr(4)); // "tempN"
            parts.at(5) = hostile_labels.at(channel - 1).bytes;
            line.clear();
            for (std::size_t i = 0; i < parts.size(); ++i)
                line += (i ? "\t" : "") + parts[i];
        }
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

// One coretemp chip whose channels carry the hostile labels.
class hostile_labels_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto hwmon = machine.add_hwmon(0, "coretemp", "platform/coretemp.0", false);
        for (std::size_t i = 0; i < hostile_labels.size(); ++i) {
            // hwmon counts temperature channels from 1, so entry 0 becomes temp1; planted() takes
            // the 1 off again. The inputs are in thousandths of a degree, 40001 for temp1.
            const int channel = static_cast<int>(i) + 1;
            providers::test::scratch_machine::add_temperature(hwmon, channel, hostile_labels[i].bytes, 40000 + channel);
        }
        // The publisher and every run of the host get these same variables, so both work on the
        // planted machine.
        variables = {{"KELVIX_SYSFS_ROOT", machine.sys().string()}, {"LD_LIBRARY_PATH", KELVIX_MODULE_DIR}};
    }

    // SpeedFan's record and a description of it whose labels are planted.
    void publish_and_plant()
    {
        // With --once the publisher has exited before the description is touched, so it cannot
        // write over the planted labels. Planting puts the raw bytes back whatever the publisher
        // made of them, which tests the host on its own.
        const child_result published = run_child({KELVIX_SFPUBLISH, "--once"}, variables, 20, folder.path().string());
        ASSERT_TRUE(published.exited && published.exit_code == 0) << published.describe();
        const std::string description = read_object(contracts::speedfan::posix_description_object);
        // Shows that a real description was read; an empty one would otherwise be planted as
        // nothing and the host would have no labels to handle.
        ASSERT_NE(description.find("generation\t"), std::string::npos) << description;
        ASSERT_TRUE(write_object(contracts::speedfan::posix_description_object, planted(description)));
    }

    // Runs the host on the speedfan source alone, which is why callers can expect exactly one
    // reading.
    child_result host(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"--interface", "speedfan"});
        child_options options;
        options.variables = variables;
        return run_host(folder, arguments, options);
    }

    providers::test::scratch_machine machine;
    scratch_folder folder{"hostile-labels"};
    environment variables;
};

// The labels of `sensors` (a reading's), in index order.
void expect_labels_kept(const json& sensors)
{
    // The size has to match before the loop, which indexes sensors by the table's positions.
    ASSERT_EQ(sensors.size(), hostile_labels.size()) << sensors.dump();
    for (std::size_t i = 0; i < hostile_labels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sensors[i]["label"].get<std::string>(), hostile_labels[i].utf8);
        EXPECT_EQ(sensors[i]["chip"], "coretemp");
    }
}

TEST_F(hostile_labels_test, sfpublish_list_shows_every_label_whole_and_harmless)
{
    // The list comes straight from the planted sysfs files, so nothing needs to be published
    // first.
    const child_result list = run_child({KELVIX_SFPUBLISH, "--list"}, variables, 20, folder.path().string());
    ASSERT_TRUE(list.exited && list.exit_code == 0) << list.describe();
    EXPECT_EQ(terminal_fault(list.out), "") << list.out;
    const std::vector<std::string> rows = list.out_lines();
    // Ten labels make 12 lines, two of them not sensor rows.
    EXPECT_EQ(rows.size(), hostile_labels.size() + 2) << list.out; // no row forged, none lost
    for (const hostile_label& label : hostile_labels)
        EXPECT_NE(list.out.find(label.shown), std::string::npos) << label.shown << "\n" << list.out;
}

TEST_F(hostile_labels_test, json_parses_and_keeps_the_text)
{
    publish_and_plant();
    const child_result run = host({"--json"});
    ASSERT_TRUE(run.exited && run.exit_code == 0) << run.describe();
    EXPECT_TRUE(is_utf8(run.out));
    const std::vector<json> lines = json_lines(run);
    ASSERT_EQ(lines.size(), 1u);
    expect_labels_kept(lines[0]["sensors"]);
    // Whole values stay integers in the text, as scripts matching it expect.
    EXPECT_NE(run.out.find("\"temperature\":40,"), std::string::npos) << run.out;
}

TEST_F(hostile_labels_test, table_shows_every_label_whole_and_harmless)
{
    publish_and_plant();
    const child_result run = host({});
    ASSERT_TRUE(run.exited && run.exit_code == 0) << run.describe();
    EXPECT_EQ(terminal_fault(run.out), "") << run.out;
    EXPECT_EQ(run.out_lines().size(), hostile_labels.size() + 2) << run.out;
    for (const hostile_label& label : hostile_labels)
        EXPECT_NE(run.out.find(label.shown), std::string::npos) << label.shown << "\n" << run.out;
}

TEST_F(hostile_labels_test, exposition_passes_promtool)
{
    publish_and_plant();
    const child_result run = host({"--format", "openmetrics"});
    ASSERT_TRUE(run.exited && run.exit_code == 0) << run.describe();
    const std::string file = folder.write_file("exposition.txt", run.out).string();
    // promtool reads the metrics from standard input, hence the shell. Its path and the file
    // arrive as $0 and $1, so neither needs quoting, and exec makes the exit code promtool's own.
    const child_result checked =
        run_child({"/bin/sh", "-c", "exec \"$0\" check metrics < \"$1\"", on_path("promtool"), file}, {}, 20);
    EXPECT_TRUE(checked.exited && checked.exit_code == 0) << checked.describe() << "\n" << run.out;
    // promtool judges only the format, so the text is checked here: valid UTF-8 unchanged, the
    // stray byte replaced.
    EXPECT_NE(run.out.find("label=\"fire \xF0\x9F\x94\xA5\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("label=\"bad " + fffd + " byte\""), std::string::npos) << run.out;
}

// Tells the wait that the server has read its source. It searches the text instead of parsing it,
// so a malformed body still ends the wait and then fails at the parse.
bool has_a_reading(const std::string& body)
{
    return body.find("\"sensors\"") != std::string::npos;
}

TEST_F(hostile_labels_test, served_json_parses_and_prometheus_keeps_every_series)
{
    publish_and_plant();
    const int port = free_port();
    child_options options;
    options.variables = variables;
    options.working_directory = folder.path().string();
    child_process server({host_executable(), "--serve", "127.0.0.1:" + std::to_string(port), "--interface", "speedfan",
                          "--interval", "0.5"},
                         options);
    ASSERT_TRUE(wait_for_answer(port, "/readings.json", 20, has_a_reading));

    // Parsing without exceptions turns bad JSON into a discarded value, which is not an array and
    // fails the next line.
    const json readings = json::parse(http_get(port, "/readings.json").body, nullptr, false);
    ASSERT_TRUE(readings.is_array() && readings.size() == 1u) << readings.dump();
    expect_labels_kept(readings[0]["sensors"]);
    const json history = json::parse(http_get(port, "/history.json").body, nullptr, false);
    ASSERT_TRUE(history.is_array() && !history.empty());
    EXPECT_EQ(history.back()["temperatures"]["speedfan"].size(), hostile_labels.size());

    scratch_folder data{"prometheus"};
    const int prometheus_port = free_port();
    child_process prometheus({on_path("prometheus"),
                              "--config.file=" + data.write_file("prometheus.yml", prometheus_config(port)).string(),
                              "--storage.tsdb.path=" + (data / "tsdb").string(),
                              "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port), "--log.level=warn"},
                             child_options{});
    const std::string query = "/api/v1/query?query=" + url_encoded("kelvix_temperature_celsius");
    json series;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    // Asks until one answer holds every series. series is set only then, so after a timeout it is
    // still null, with size 0, and the assertion below fails. The parse and status checks come
    // before the lookup in data, which an error answer may lack.
    while (std::chrono::steady_clock::now() < deadline) {
        const http_answer answer = http_get(prometheus_port, query, 2);
        const json parsed = json::parse(answer.body, nullptr, false);
        if (answer.status == 200 && !parsed.is_discarded() && parsed["status"] == "success" &&
            parsed["data"]["result"].size() == hostile_labels.size()) {
            series = parsed["data"]["result"];
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(series.size(), hostile_labels.size()) << "Prometheus did not keep every series in time";
    std::set<std::string> labels;
    for (const json& one : series)
        labels.insert(one["metric"]["label"].get<std::string>());
    EXPECT_EQ(labels.count("fire \xF0\x9F\x94\xA5"), 1u);
    EXPECT_EQ(labels.count("bad " + fffd + " byte"), 1u);

    // Prometheus goes first, while the server it scrapes is still up. It only has to exit; the
    // host must also return 0 after SIGTERM.
    prometheus.send(SIGTERM);
    EXPECT_TRUE(prometheus.wait(20).exited);
    server.send(SIGTERM);
    const child_result stopped = server.wait(15);
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

// The source's name is the user's, and the plugin quotes it back.
TEST_F(hostile_labels_test, a_hostile_source_name_reaches_no_terminal_and_no_json_raw)
{
    // Holds a lone 0x9B, an ESC sequence ended by BEL, and a bidi override, so each branch of the
    // terminal check but DEL, U+061C and encoded C1 has something to find.
    const std::string name = "evil\x9B"
                             "2J\x1B]52;c;aGk=\x07\xE2\x80\xAE";
    struct run_case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const run_case cases[] = {{"the table's messages", {}}, {"--check", {"--check"}}, {"--json", {"--json"}}};
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), {"--interface", name});
        child_options options;
        options.variables = variables;
        const child_result run = run_host(folder, arguments, options);
        // The exit code is left open: these runs are judged by what they print.
        ASSERT_TRUE(run.exited) << run.describe();
        EXPECT_EQ(terminal_fault(run.err), "") << run.err;
        // JSON may carry the bidi override as it is, so that output is parsed instead of scanned.
        if (c.arguments.empty() || c.arguments[0] != "--json") {
            EXPECT_EQ(terminal_fault(run.out), "") << run.out;
        } else {
            const std::vector<json> lines = json_lines(run);
            ASSERT_EQ(lines.size(), 1u);
            // Only the lone 0x9B was not UTF-8 and became a replacement character; ESC, BEL and
            // the override come back unchanged after decoding.
            EXPECT_EQ(lines[0]["source"], "evil" + fffd + "2J\x1B]52;c;aGk=\x07\xE2\x80\xAE");
        }
    }
}

// A module's path is quoted by --version and by the messages of a failed
// load.
TEST_F(hostile_labels_test, a_hostile_module_path_reaches_no_terminal_raw)
{
    const std::string evil = "evil\x1B]52;c;aGk=\x07\x9B"
                             "2J";
    const std::filesystem::path module = folder.path() / (evil + ".so");
    // A copy of the real module, so that it loads and --version gets as far as quoting its path.
    // Linux file names may hold any byte but a slash and NUL.
    std::filesystem::copy_file(KELVIX_HOST_MODULE, module);
    child_options options;
    options.variables = variables;
    const child_result version = run_host(folder, {"--plugin", module.string(), "--version"}, options);
    ASSERT_TRUE(version.exited && version.exit_code == 0) << version.describe();
    EXPECT_EQ(terminal_fault(version.out), "") << version.out;
    // The doubled backslashes look for the visible characters \x1b, \x07 and \x9b, not for the
    // bytes: the path is shown escaped, with its printable parts intact.
    EXPECT_NE(version.out.find("evil\\x1b]52;c;aGk=\\x07\\x9b2J.so"), std::string::npos) << version.out;

    // This file is never created, so the load has to fail. Finding the end of its name shows that
    // the message quotes the path past the control bytes.
    const child_result missing =
        run_host(folder, {"--plugin", (folder.path() / (evil + "-none.so")).string()}, options);
    ASSERT_TRUE(missing.exited && missing.exit_code != 0) << missing.describe();
    EXPECT_EQ(terminal_fault(missing.err), "") << missing.err;
    EXPECT_NE(missing.err.find("-none.so"), std::string::npos) << missing.err;
}

} // namespace
} // namespace kelvix::host::test
