// kelvix-host --serve on a sample machine (the Linux providers beside the
// module, kelvix-sfpublish publishing SpeedFan's record in a private
// /dev/shm), scraped by a real Prometheus and shown in a real headless
// Chromium. Everything listens on 127.0.0.1 on ports picked free, every wait
// is bounded, and every process started here is stopped here.
#include "support/devtools_browser.h"
#include "support/host_under_test.h"
#include "support/http_probe.h"
#include "support/raw_client.h"
#include "support/real_programs.h"
#include "support/recording_relay.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;
using kelvix::test::child_process;

const std::string machine = std::string(KELVIX_SAMPLES_DIR) + "/amd-desktop";

environment machine_environment(const std::string& root = machine)
{
    return {{"KELVIX_SYSFS_ROOT", root + "/sys"},
            {"KELVIX_PROC_STAT", root + "/proc/stat"},
            {"LD_LIBRARY_PATH", KELVIX_MODULE_DIR}};
}

bool all_sources_read(const std::string& body)
{
    const json readings = json::parse(body, nullptr, false);
    if (!readings.is_array() || readings.size() != 3)
        return false;
    for (const json& reading : readings)
        if (!reading.contains("sensors"))
            return false;
    return true;
}

// Two rounds of readings taken at different times: enough for a chart line
// to span its width.
bool two_rounds_kept(const std::string& body)
{
    const json rounds = json::parse(body, nullptr, false);
    if (!rounds.is_array() || rounds.size() < 2)
        return false;
    return rounds.front().value("time", 0.0) != rounds.back().value("time", 0.0);
}

// /metrics as Prometheus 2.x asks for it (gzip aside).
std::string scrape_as_prometheus(int port)
{
    raw_client client(port);
    client.send_all(
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/openmetrics-text;version=1.0.0,"
        "application/openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\n\r\n");
    const std::vector<raw_answer> answers = split_answers(client.receive(5, one_answer));
    return answers.size() == 1 ? answers[0].body : std::string();
}

// The sample machine published as SpeedFan's record and served.
class served_sample : public ::testing::Test {
protected:
    void SetUp() override { serve(machine, all_sources_read); }

    void serve(const std::string& root, bool (*ready)(const std::string&), const std::string& interval = "0.5")
    {
        child_options options;
        options.variables = machine_environment(root);
        options.working_directory = folder.path().string();
        publisher =
            std::make_unique<child_process>(std::vector<std::string>{KELVIX_SFPUBLISH, "--interval", "1"}, options);
        host = std::make_unique<child_process>(std::vector<std::string>{host_executable(), "--serve",
                                                                        "127.0.0.1:" + std::to_string(port),
                                                                        "--interval", interval},
                                               options);
        ASSERT_TRUE(wait_for_answer(port, "/readings.json", 20, ready));
        expected = json::parse(http_get(port, "/readings.json").body);
    }
    void TearDown() override
    {
        if (host) {
            host->send(SIGCONT); // in case a test froze it
            host->send(SIGTERM);
            const child_result stopped = host->wait(15);
            EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
        }
        if (publisher) {
            publisher->send(SIGTERM);
            publisher->wait(15);
        }
    }

    scratch_folder folder{"served-sample"};
    int port = free_port();
    std::unique_ptr<child_process> publisher;
    std::unique_ptr<child_process> host;
    json expected; // what kelvix-host read: every source with its sensors
};

// The text format, as a Prometheus that does not ask for OpenMetrics is
// served (before 2.5, or scrape_protocols set so): the relay puts such a
// Prometheus's Accept header in place of this one's.
TEST_F(served_sample, prometheus_scrapes_every_sensor_with_its_value_in_the_text_format)
{
    recording_relay relay(port, "text/plain;version=0.0.4;q=1,*/*;q=0.1");
    ASSERT_NE(relay.port(), 0);
    scratch_folder data{"prometheus"};
    const int prometheus_port = free_port();
    child_process prometheus(
        {on_path("prometheus"),
         "--config.file=" + data.write_file("prometheus.yml", prometheus_config(relay.port())).string(),
         "--storage.tsdb.path=" + (data / "tsdb").string(),
         "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port), "--log.level=warn"},
        child_options{});

    // Each source's entries and the machine's sensors it describes beside
    // them (a package, the ones its reading has no room for), each keyed as
    // the metrics name it: by the machine's name where described, with no
    // index (Prometheus drops the empty one) outside the reading.
    std::map<std::string, double> wanted; // "source/index/sensor" -> value
    for (const json& reading : expected) {
        const std::string source = reading["source"].get<std::string>();
        for (const json& sensor : reading["sensors"])
            wanted[source + "/" + std::to_string(sensor["index"].get<int>()) + "/" +
                   sensor.value("sensor", sensor["name"].get<std::string>())] = sensor["temperature"].get<double>();
        for (const char* list : {"extra", "not_in_reading"})
            for (const json& sensor : reading.value(list, json::array()))
                if (sensor.value("reason", "") != "excluded")
                    wanted[source + "//" + sensor["sensor"].get<std::string>()] = sensor["temperature"].get<double>();
    }
    const std::size_t sensors = wanted.size();
    ASSERT_GT(sensors, 20u); // 12 cores, a GPU, the SpeedFan record's sensors

    // Asked until one scrape has landed with every sensor in it.
    const std::string query = "/api/v1/query?query=" + url_encoded("kelvix_temperature_celsius");
    json series;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
        const http_answer answer = http_get(prometheus_port, query, 2);
        if (answer.status == 200) {
            const json parsed = json::parse(answer.body, nullptr, false);
            if (!parsed.is_discarded() && parsed["status"] == "success" && parsed["data"]["result"].size() == sensors) {
                series = parsed["data"]["result"];
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(series.size(), sensors) << "Prometheus did not get every sensor in time";

    std::map<std::string, double> scraped; // "source/index/sensor" -> value
    for (const json& one : series) {
        const json& labels = one["metric"];
        EXPECT_EQ(labels["job"], "kelvix");
        EXPECT_EQ(labels["instance"], "127.0.0.1:" + std::to_string(relay.port()));
        scraped[labels["source"].get<std::string>() + "/" + labels.value("index", "") + "/" +
                labels["sensor"].get<std::string>()] = std::stod(one["value"][1].get<std::string>());
    }
    for (const auto& [key, value] : wanted) {
        ASSERT_EQ(scraped.count(key), 1u) << key;
        EXPECT_DOUBLE_EQ(scraped[key], value) << key;
    }
    // The sample's own values, not just a copy of what the server said.
    EXPECT_DOUBLE_EQ(scraped["coretemp/12/k10temp Tccd1"], 58.75);
    EXPECT_DOUBLE_EQ(scraped["nvgpu/1/amdgpu edge"], 47);
    EXPECT_DOUBLE_EQ(scraped["nvgpu//amdgpu junction"], 52); // beside the GPU's one entry
    std::set<std::string> plugin_names;                      // the plugin's own names stay a label of their own
    for (const json& one : series)
        if (one["metric"].contains("plugin_sensor"))
            plugin_names.insert(one["metric"]["plugin_sensor"].get<std::string>());
    EXPECT_EQ(plugin_names.count("core 12"), 1u);
    EXPECT_EQ(plugin_names.count("GPU 0"), 1u);

    const http_answer up = http_get(prometheus_port, "/api/v1/query?query=" + url_encoded("up{job=\"kelvix\"}"), 2);
    EXPECT_NE(up.body.find("\"value\":["), std::string::npos) << up.body;
    EXPECT_NE(up.body.find(",\"1\"]"), std::string::npos) << up.body;
    // Every answer that came whole was the text format.
    const std::vector<raw_answer> answers = split_answers(relay.sent_by_server());
    EXPECT_GE(answers.size(), 1u);
    for (const raw_answer& a : answers)
        EXPECT_EQ(a.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");

    prometheus.send(SIGTERM);
    const child_result stopped = prometheus.wait(20);
    EXPECT_TRUE(stopped.exited) << stopped.describe();
}

// Prometheus 2.42 asks for OpenMetrics first (it has no scrape_protocols
// setting yet): seen on the wire through a relay, answered in OpenMetrics,
// and read by its OpenMetrics parser, the only one of its parsers that
// keeps units.
TEST_F(served_sample, prometheus_asks_for_openmetrics_and_reads_it)
{
    recording_relay relay(port);
    ASSERT_NE(relay.port(), 0);
    scratch_folder data{"prometheus"};
    const int prometheus_port = free_port();
    child_process prometheus(
        {on_path("prometheus"),
         "--config.file=" + data.write_file("prometheus.yml", prometheus_config(relay.port())).string(),
         "--storage.tsdb.path=" + (data / "tsdb").string(),
         "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port), "--log.level=warn"},
        child_options{});

    // Every family named with a unit has it in the target's metadata.
    std::map<std::string, std::string> units; // family -> unit
    const std::string metadata = "/api/v1/targets/metadata?match_target=" + url_encoded("{job=\"kelvix\"}");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (units.size() < 5 && std::chrono::steady_clock::now() < deadline) {
        const json parsed = json::parse(http_get(prometheus_port, metadata, 2).body, nullptr, false);
        if (!parsed.is_discarded() && parsed.value("status", "") == "success")
            for (const json& family : parsed["data"])
                units[family["metric"]] = family.value("unit", "");
        if (units.size() < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(units["kelvix_temperature_celsius"], "celsius");
    EXPECT_EQ(units["kelvix_reading_timestamp_seconds"], "seconds");
    EXPECT_EQ(units["kelvix_load_ratio"], "ratio");
    EXPECT_EQ(units["kelvix_source_up"], "");

    // It asked for OpenMetrics and got it, every scrape whose answer has
    // come whole.
    const std::string asked = relay.sent_by_clients();
    const std::regex accept("\r\nAccept: application/openmetrics-text;version=1\\.0\\.0,[^\r]*\r\n", std::regex::icase);
    EXPECT_TRUE(std::regex_search(asked, accept)) << asked.substr(0, 1000);
    const std::vector<raw_answer> answers = split_answers(relay.sent_by_server());
    EXPECT_GE(answers.size(), 1u);
    for (const raw_answer& a : answers)
        EXPECT_EQ(a.headers.at("content-type"), "application/openmetrics-text; version=1.0.0; charset=utf-8");

    // Every sample of the form it was served, taken, from a healthy target.
    std::size_t samples = 0;
    const std::string body = scrape_as_prometheus(port);
    ASSERT_EQ(body.size() > 6 ? body.substr(body.size() - 6) : body, "# EOF\n");
    for (std::size_t at = 0; at < body.size(); at = body.find('\n', at) + 1)
        if (body[at] != '#')
            ++samples;
    const http_answer taken =
        http_get(prometheus_port, "/api/v1/query?query=" + url_encoded("scrape_samples_scraped{job=\"kelvix\"}"), 2);
    EXPECT_NE(taken.body.find(",\"" + std::to_string(samples) + "\"]"), std::string::npos) << taken.body << body;
    const http_answer up = http_get(prometheus_port, "/api/v1/query?query=" + url_encoded("up{job=\"kelvix\"}"), 2);
    EXPECT_NE(up.body.find(",\"1\"]"), std::string::npos) << up.body;

    prometheus.send(SIGTERM);
    const child_result stopped = prometheus.wait(20);
    EXPECT_TRUE(stopped.exited) << stopped.describe();
}

// Chromium without a desktop: its own profile, no network of its own, no
// sandbox only where it cannot have one (as root).
std::vector<std::string> chromium(const scratch_folder& profile, std::vector<std::string> extra)
{
    std::vector<std::string> argv{on_path("chromium"), "--headless", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  // The private /dev/shm of these tests is small.
                                  "--disable-dev-shm-usage", "--user-data-dir=" + profile.path().string()};
    if (geteuid() == 0)
        argv.push_back("--no-sandbox");
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

TEST_F(served_sample, chromium_shows_every_sensor_after_refreshes)
{
    scratch_folder profile{"chromium"};
    const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The page's virtual time passes faster than the server's readings, so
    // its history holds what the server had when it was asked: at least two
    // rounds, or the lines would be points.
    ASSERT_TRUE(wait_for_answer(port, "/history.json", 20, two_rounds_kept));
    // Virtual time runs the page's timers: several refreshes pass.
    const child_result dumped =
        kelvix::test::run_child(chromium(profile, {"--virtual-time-budget=5000", "--dump-dom", page}), {}, 60);
    ASSERT_TRUE(dumped.finished() && dumped.exited && dumped.exit_code == 0) << dumped.describe();
    const std::string& dom = dumped.out;

    std::smatch refreshes;
    ASSERT_TRUE(std::regex_search(dom, refreshes, std::regex("data-refreshes=\"([0-9]+)\""))) << dom.substr(0, 2000);
    EXPECT_GE(std::stoi(refreshes[1]), 2) << "the page did not refresh";
    for (const json& reading : expected) {
        const std::string source = reading["source"];
        const std::size_t count = reading["sensors"].size();
        EXPECT_NE(
            dom.find("<h2>" + source + ": " + std::to_string(count) + (count == 1 ? " sensor" : " sensors") + "</h2>"),
            std::string::npos)
            << source;
        for (const json& sensor : reading["sensors"]) {
            char value[32];
            std::snprintf(value, sizeof value, "%.1f °C", sensor["temperature"].get<double>());
            const std::string row = "<td class=\"name\">" + sensor["name"].get<std::string>() +
                                    "</td><td class=\"temperature\">" + value + "</td>";
            EXPECT_NE(dom.find(row), std::string::npos) << row;
        }
    }
    // The machine's name beside the plugin's; the sensors the reading does
    // not hold (the GPU's junction and memory) after its own.
    EXPECT_TRUE(
        std::regex_search(dom, std::regex("<td class=\"sensor\">k10temp Tccd1</td><td class=\"name\">core 12</td>"
                                          "<td class=\"temperature\">58.8 °C</td>[^\\n]*?<td class=\"load\">")));
    EXPECT_TRUE(std::regex_search(dom, std::regex("<tr class=\"sensor outside [a-z]+\" data-state=\"[a-z]+\"><td "
                                                  "class=\"swatch\"></td><td class=\"sensor\">amdgpu junction</td>")));
    // Fresh: the banner is hidden and nothing is dimmed.
    EXPECT_NE(dom.find("data-stale=\"false\""), std::string::npos);
    EXPECT_NE(dom.find("<div id=\"stale\" role=\"alert\" hidden=\"\">"), std::string::npos);
    // Each source has a chart with one line per sensor, drawn from several rounds.
    std::size_t drawn = 0;
    const std::regex line("<polyline points=\"([0-9.]+,[0-9.]+ ?)+\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), line); it != std::sregex_iterator(); ++it)
        ++drawn;
    std::size_t sensors = 0;
    for (const json& reading : expected)
        sensors += reading["sensors"].size();
    EXPECT_EQ(drawn, sensors);
    // The lines span the chart (640 wide, drawn from 36 to 632), however
    // short a time the server has run.
    std::smatch first_line;
    ASSERT_TRUE(std::regex_search(dom, first_line, std::regex("<polyline points=\"([^\"]+)\"")));
    double leftmost = 1e9, rightmost = -1e9;
    const std::string coordinates = first_line[1];
    const std::regex pair("([0-9.]+),[0-9.]+");
    for (auto it = std::sregex_iterator(coordinates.begin(), coordinates.end(), pair); it != std::sregex_iterator();
         ++it) {
        leftmost = std::min(leftmost, std::stod((*it)[1]));
        rightmost = std::max(rightmost, std::stod((*it)[1]));
    }
    EXPECT_GT(rightmost - leftmost, 300) << coordinates;
    const std::size_t status = dom.find("<p id=\"status\">");
    ASSERT_NE(status, std::string::npos);
    const std::string fresh = "<p id=\"status\">read at ";
    EXPECT_EQ(dom.compare(status, fresh.size(), fresh), 0) << dom.substr(status, 200);

    const std::filesystem::path output = KELVIX_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(output);
    const std::string screenshot = (output / "live-page.png").string();
    std::filesystem::remove(screenshot);
    const child_result shot =
        kelvix::test::run_child(chromium(profile, {"--virtual-time-budget=5000", "--window-size=1000,1600",
                                                   "--screenshot=" + screenshot, page}),
                                {}, 60);
    EXPECT_TRUE(shot.finished() && shot.exited && shot.exit_code == 0) << shot.describe();
    EXPECT_TRUE(std::filesystem::exists(screenshot) && std::filesystem::file_size(screenshot) > 1000) << screenshot;
}

// Where the page's screenshots go: build/<preset>/test-output/live-page.
std::string screenshot_path(const std::string& name)
{
    const std::filesystem::path output = KELVIX_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(output);
    const std::filesystem::path shot = output / name;
    std::filesystem::remove(shot);
    return shot.string();
}

void expect_screenshot(const std::string& path)
{
    EXPECT_TRUE(std::filesystem::exists(path) && std::filesystem::file_size(path) > 1000) << path;
}

// The row of `sensor` (the machine's name) in `source`'s table; empty when
// the page has none.
std::string row_of(const std::string& dom, const std::string& source, const std::string& sensor)
{
    const std::size_t section = dom.find("<section class=\"source\" data-source=\"" + source + "\">");
    if (section == std::string::npos)
        return "";
    const std::size_t section_end = dom.find("</section>", section);
    const std::size_t cell = dom.find("<td class=\"sensor\">" + sensor + "</td>", section);
    if (cell == std::string::npos || cell > section_end)
        return "";
    const std::size_t row = dom.rfind("<tr", cell);
    return dom.substr(row, dom.find("</tr>", cell) - row);
}

bool speedfan_read(const std::string& body)
{
    const json readings = json::parse(body, nullptr, false);
    if (!readings.is_array())
        return false;
    for (const json& reading : readings)
        if (reading.value("source", "") == "speedfan" && reading.contains("sensors"))
            return true;
    return false;
}

// A workstation copy with its sensors at and near their limits: cores near
// max, over max and at crit (80 and 100 °C), the ACPI zone near its crit
// (119 °C, no max), one DIMM over its max (85 °C) with the chip's alarm
// raised.
class served_warnings : public served_sample {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::copy(std::string(KELVIX_SAMPLES_DIR) + "/workstation", copy.path(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const auto set = [&](const std::string& file, const char* value) {
            copy.write_file((fs::path("sys/class/hwmon") / file).string(), value);
        };
        set("hwmon1/temp2_input", "77000\n");
        set("hwmon1/temp3_input", "85000\n");
        set("hwmon1/temp4_input", "100000\n");
        set("hwmon0/temp1_input", "116000\n");
        set("hwmon2/temp1_input", "90000\n");
        set("hwmon2/temp1_max_alarm", "1\n");
        serve(copy.path().string(), speedfan_read);
    }

    scratch_folder copy{"workstation"};
};

TEST_F(served_warnings, chromium_shows_names_limits_states_and_alarms)
{
    scratch_folder profile{"chromium"};
    const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/";
    const child_result dumped =
        kelvix::test::run_child(chromium(profile, {"--virtual-time-budget=3000", "--dump-dom", page}), {}, 60);
    ASSERT_TRUE(dumped.finished() && dumped.exited && dumped.exit_code == 0) << dumped.describe();
    const std::string& dom = dumped.out;

    struct shown {
        const char* source;
        const char* sensor;      // the machine's name
        const char* plugin_name; // the plugin's own, beside it
        const char* cells;       // temperature, max, crit, state: as text
        const char* state;
    };
    const shown rows[] = {
        {"coretemp", "coretemp Core 3", "core 4", "44.0 °C|80.0 °C|100.0 °C|ok", "normal"},
        {"coretemp", "coretemp Core 0", "core 1", "77.0 °C|80.0 °C|100.0 °C|warm: near max", "warm"},
        {"coretemp", "coretemp Core 1", "core 2", "85.0 °C|80.0 °C|100.0 °C|HOT: at or over max", "hot"},
        {"coretemp", "coretemp Core 2", "core 3", "100.0 °C|80.0 °C|100.0 °C|CRITICAL: at or over crit", "critical"},
        // SpeedFan's record has numbers only: the names come from the
        // publisher's description of it.
        {"speedfan", "coretemp Core 2", "speedfan_4", "100.0 °C|80.0 °C|100.0 °C|CRITICAL: at or over crit",
         "critical"},
        {"speedfan", "acpitz temp1", "speedfan_6", "116.0 °C||119.0 °C|warm: near crit", "warm"},
        {"speedfan", "jc42 temp1 (0-0018)", "speedfan_7", "35.5 °C|85.0 °C|95.0 °C|ok", "normal"},
        {"speedfan", "jc42 temp1 (0-001a)", "speedfan_8", "90.0 °C|85.0 °C|95.0 °C|HOT: at or over max", "hot"},
    };
    for (const shown& want : rows) {
        SCOPED_TRACE(std::string(want.source) + " " + want.sensor);
        const std::string row = row_of(dom, want.source, want.sensor);
        ASSERT_FALSE(row.empty()) << dom.substr(0, 3000);
        EXPECT_EQ(row.find(std::string("<tr class=\"sensor ") + want.state + "\" data-state=\"" + want.state + "\""),
                  0u)
            << row;
        const std::string cells = want.cells;
        const std::size_t a = cells.find('|'), b = cells.find('|', a + 1), c = cells.find('|', b + 1);
        const std::string cells_shown =
            std::string("<td class=\"sensor\">") + want.sensor + "</td><td class=\"name\">" + want.plugin_name +
            "</td><td class=\"temperature\">" + cells.substr(0, a) + "</td><td class=\"limit max\">" +
            cells.substr(a + 1, b - a - 1) + "</td><td class=\"limit crit\">" + cells.substr(b + 1, c - b - 1) +
            "</td><td class=\"state\">" + cells.substr(c + 1) + "</td>";
        EXPECT_NE(row.find(cells_shown), std::string::npos) << row;
    }
    // The raised alarm is marked on its row; its twin on the other DIMM is quiet.
    EXPECT_NE(row_of(dom, "speedfan", "jc42 temp1 (0-001a)")
                  .find("<td class=\"alarm\" title=\"the chip raises an alarm\">ALARM</td>"),
              std::string::npos);
    EXPECT_EQ(row_of(dom, "speedfan", "jc42 temp1 (0-0018)").find("ALARM"), std::string::npos);

    const std::string shot = screenshot_path("warning.png");
    const child_result taken = kelvix::test::run_child(
        chromium(profile, {"--virtual-time-budget=3000", "--window-size=1100,1500", "--screenshot=" + shot, page}), {},
        60);
    EXPECT_TRUE(taken.finished() && taken.exited && taken.exit_code == 0) << taken.describe();
    expect_screenshot(shot);
}

// The amd-desktop machine: a stopped fan with its alarm raised, spinning
// ones, voltages in and out of their limits.
class served_fans : public served_sample {
protected:
    void SetUp() override { serve(std::string(KELVIX_SAMPLES_DIR) + "/amd-desktop", speedfan_read); }
};

TEST_F(served_fans, chromium_shows_fans_and_voltages_with_their_states)
{
    scratch_folder profile{"chromium"};
    const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/";
    const child_result dumped =
        kelvix::test::run_child(chromium(profile, {"--virtual-time-budget=3000", "--dump-dom", page}), {}, 60);
    ASSERT_TRUE(dumped.finished() && dumped.exited && dumped.exit_code == 0) << dumped.describe();
    const std::string& dom = dumped.out;
    struct shown {
        const char* sensor;
        const char* state;
        const char* cells; // slot, value, min, max, state
    };
    const shown rows[] = {
        {"nct6798 fan3", "alarmed", "3|0 RPM|200 RPM||ALARM"},
        {"nct6798 fan2", "normal", "2|1214 RPM|300 RPM||ok"},
        {"nct6798 in4", "alarmed", "5|1.020 V|1.100 V|1.744 V|ALARM"},
        {"nct6798 in3", "normal", "4|3.330 V|2.976 V|3.632 V|ok"},
        {"amdgpu vddgfx", "normal", "16|0.810 V|||ok (no limit)"},
    };
    for (const shown& want : rows) {
        SCOPED_TRACE(want.sensor);
        const std::string row = row_of(dom, "speedfan", want.sensor);
        ASSERT_FALSE(row.empty()) << dom.substr(0, 3000);
        EXPECT_EQ(row.find(std::string("<tr class=\"reading ") + want.state + "\" data-state=\"" + want.state + "\""),
                  0u)
            << row;
        std::vector<std::string> cells;
        std::string rest = want.cells;
        for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
            cells.push_back(rest.substr(0, bar));
        cells.push_back(rest);
        const std::string expected_cells = "<td class=\"name\">" + cells[0] + "</td><td class=\"value\">" + cells[1] +
                                           "</td><td class=\"limit min\">" + cells[2] +
                                           "</td><td class=\"limit max\">" + cells[3] + "</td><td class=\"state\">" +
                                           cells[4] + "</td>";
        EXPECT_NE(row.find(expected_cells), std::string::npos) << row;
    }
}

std::string banner_of(devtools_browser& browser)
{
    const json text = browser.evaluate("document.getElementById('stale').textContent");
    return text.is_string() ? text.get<std::string>() : "";
}

// The page kept open while the server under it hangs, comes back and stops:
// each time it stops getting readings it says so, since when, and dims them.
TEST_F(served_sample, page_says_its_values_are_stale_when_the_server_hangs_or_stops)
{
    scratch_folder profile{"chromium"};
    devtools_browser browser(chromium(profile, {"--window-size=1000,1100"}),
                             "http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_EQ(browser.failure(), "");
    ASSERT_TRUE(browser.wait_until("document.body.dataset.refreshes >= 2", 30));
    EXPECT_EQ(browser.evaluate("document.body.dataset.stale"), "false");
    EXPECT_EQ(browser.evaluate("document.getElementById('stale').hidden"), true);

    // A frozen server answers nothing: the page gives up on the request.
    host->send(SIGSTOP);
    EXPECT_TRUE(browser.wait_until("document.body.dataset.stale === 'true'", 30));
    EXPECT_NE(banner_of(browser).find("(server not answering: no answer within 5 s)"), std::string::npos)
        << banner_of(browser);
    host->send(SIGCONT);
    EXPECT_TRUE(browser.wait_until("document.body.dataset.stale === 'false'", 30)) << banner_of(browser);
    EXPECT_EQ(browser.evaluate("document.getElementById('stale').hidden"), true);

    host->send(SIGTERM);
    const child_result stopped = host->wait(15);
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
    host.reset();
    ASSERT_TRUE(browser.wait_until("document.body.dataset.stale === 'true'", 30));
    const std::string dom = browser.dom();
    // Since the newest reading the page showed: the time its status line gave.
    std::smatch read_at;
    ASSERT_TRUE(std::regex_search(dom, read_at, std::regex("<p id=\"status\">read at ([^;<]+);")))
        << dom.substr(0, 2000);
    EXPECT_NE(dom.find("<div id=\"stale\" role=\"alert\">Stale: no reading since " + read_at[1].str() +
                       " (server not answering: Failed to fetch); the values below are old</div>"),
              std::string::npos)
        << dom.substr(0, 2000);
    // The old values stay, dimmed.
    EXPECT_NE(dom.find("<div id=\"sources\" class=\"stale\">"), std::string::npos);
    EXPECT_NE(row_of(dom, "coretemp", "k10temp Tccd1").find("<td class=\"temperature\">58.8 °C</td>"),
              std::string::npos);
    const std::string shot = screenshot_path("stale.png");
    EXPECT_TRUE(browser.screenshot(shot));
    expect_screenshot(shot);
}

// A two-socket server: 32 cores in each plugin's reading, each its own line.
class served_many_sensors : public served_sample {
protected:
    void SetUp() override { serve(std::string(KELVIX_SAMPLES_DIR) + "/intel-server", speedfan_read); }
};

TEST_F(served_many_sensors, chart_tells_32_lines_apart_and_picks_one_out)
{
    ASSERT_TRUE(wait_for_answer(port, "/history.json", 20, two_rounds_kept));
    scratch_folder profile{"chromium"};
    devtools_browser browser(chromium(profile, {"--window-size=1000,2900"}),
                             "http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_EQ(browser.failure(), "");
    ASSERT_TRUE(browser.wait_until("document.body.dataset.refreshes >= 2", 30));
    const std::string speedfan = "document.querySelector('section[data-source=speedfan]')";
    for (const char* source : {"coretemp", "speedfan"}) {
        SCOPED_TRACE(source);
        const std::string section = std::string("document.querySelector('section[data-source=") + source + "]')";
        EXPECT_EQ(browser.evaluate(section + ".querySelectorAll('svg.chart polyline').length"), 32);
        // No two lines look alike: hue and dash pattern together.
        EXPECT_EQ(browser.evaluate("new Set([..." + section +
                                   ".querySelectorAll('svg.chart polyline')].map(l => l.getAttribute('stroke') + '/' + "
                                   "l.getAttribute('stroke-dasharray'))).size"),
                  32);
        EXPECT_EQ(browser.evaluate(section + ".querySelectorAll('ul.legend li').length"), 32);
    }
    EXPECT_EQ(browser.evaluate(speedfan + ".querySelector('ul.legend li[data-line=\"1\"]').textContent"),
              "coretemp Core 0 (coretemp.0)");
    const std::string plain = screenshot_path("thirty-two-lines.png");
    EXPECT_TRUE(browser.screenshot(plain));
    expect_screenshot(plain);

    // Pointing at a key brings its line forward, and it stays so across refreshes.
    ASSERT_TRUE(browser.evaluate(speedfan + ".querySelector('ul.legend li[data-line=\"5\"]')"
                                            ".dispatchEvent(new MouseEvent('mouseenter'))") == true);
    const json refreshed = browser.evaluate("Number(document.body.dataset.refreshes)");
    ASSERT_TRUE(refreshed.is_number());
    ASSERT_TRUE(browser.wait_until("Number(document.body.dataset.refreshes) > " + refreshed.dump(), 30));
    EXPECT_EQ(browser.evaluate(speedfan + ".querySelector('svg.chart').classList.contains('focus')"), true);
    EXPECT_EQ(browser.evaluate("[..." + speedfan + ".querySelectorAll('.focused')].map(e => e.tagName).sort().join()"),
              "LI,TR,polyline");
    EXPECT_EQ(browser.evaluate(speedfan + ".querySelector('polyline.focused').dataset.line"), "5");
    const std::string picked = screenshot_path("thirty-two-lines-one-picked.png");
    EXPECT_TRUE(browser.screenshot(picked));
    expect_screenshot(picked);
}

// What the page says its chart reaches back, and how far apart the rounds
// of /history.json are, at a short and a long --interval.
class served_at_interval : public served_sample {
protected:
    void SetUp() override {}
    std::string page_setting(const std::string& name)
    {
        std::smatch value;
        const std::string page = http_get(port, "/").body;
        if (!std::regex_search(page, value, std::regex("const " + name + " = ([0-9.e+]+);")))
            return "";
        return value[1];
    }
};

bool four_rounds_kept(const std::string& body)
{
    const json rounds = json::parse(body, nullptr, false);
    return rounds.is_array() && rounds.size() >= 4;
}

TEST_F(served_at_interval, a_short_interval_keeps_ten_minutes_of_spaced_rounds)
{
    serve(machine, all_sources_read, "0.01");
    EXPECT_EQ(page_setting("historySeconds"), "600");
    EXPECT_EQ(page_setting("historyStepSeconds"), "0.5");
    ASSERT_TRUE(wait_for_answer(port, "/history.json", 20, four_rounds_kept));
    const json rounds = json::parse(http_get(port, "/history.json").body);
    // One round in 50: at least 0.5 s apart, so 1,201 of them reach back ten minutes.
    for (std::size_t i = 1; i < rounds.size(); ++i)
        EXPECT_GE(rounds[i]["time"].get<double>() - rounds[i - 1]["time"].get<double>(), 0.5 - 0.005) << rounds.dump();
}

TEST_F(served_at_interval, a_long_interval_reaches_back_ten_rounds)
{
    serve(machine, all_sources_read, "120");
    EXPECT_EQ(page_setting("historySeconds"), "1200");
    EXPECT_EQ(json::parse(http_get(port, "/history.json").body).size(), 1u);
}

} // namespace
} // namespace kelvix::host::test
