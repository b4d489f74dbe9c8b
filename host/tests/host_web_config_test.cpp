// kelvix-host --serve --web-config with the real module and the stand-in
// sources: an unusable file ends the start before anything is bound; TLS
// and basic authentication as curl and a real Prometheus see them. Every
// server listens on 127.0.0.1 on a port picked free; certificates and hashes
// are made here.
#include "support/fake_sources.h"
#include "support/host_under_test.h"
#include "support/http_probe.h"
#include "support/raw_client.h"
#include "support/served_host.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvix::host::test {
namespace {

using json = nlohmann::json;
using kelvix::test::child_process;
using kelvix::test::run_child;

const test_pki& pki()
{
    return shared_test_pki();
}

std::string tls_lines()
{
    return "tls_server_config:\n  cert_file: " + pki().server_cert().string() +
           "\n  key_file: " + pki().server_key().string() + "\n";
}

TEST(host_web_config, an_unusable_file_ends_the_start_with_exit_2_before_binding)
{
    ASSERT_TRUE(pki().made()) << pki().failure();
    scratch_folder folder{"web-config-host"};
    struct unusable {
        const char* label;
        std::string content; // empty: no file at all
        std::string said;    // after "kelvix-host: <file>: "
    };
    const unusable cases[] = {
        {"no file", "", "no such file"},
        {"unknown field", "tls_server_config:\n  cert_file: a\n  keyfile: b\n",
         "line 3: tls_server_config.keyfile: is not a field"},
        {"not a hash", "basic_auth_users:\n  alice: password\n",
         "line 2: basic_auth_users.alice: is not a bcrypt hash"},
        {"key of another certificate",
         "tls_server_config:\n  cert_file: " + pki().server_cert().string() +
             "\n  key_file: " + pki().other_key().string() + "\n",
         "tls_server_config.key_file " + pki().other_key().string() + " is not the key of cert_file"},
    };
    for (const unusable& c : cases) {
        const std::string file = (folder / "web.yml").string();
        std::filesystem::remove(file);
        if (!c.content.empty())
            folder.write_file("web.yml", c.content);
        const int port = free_port();
        child_options options;
        options.variables = with_fake_script(folder, two_cores_and_a_gpu);
        const child_result run =
            run_host(folder, {"--serve", "127.0.0.1:" + std::to_string(port), "--web-config", file}, options);
        EXPECT_TRUE(run.exited && run.exit_code == 2) << c.label << "\n" << run.describe();
        EXPECT_NE(run.err.find("kelvix-host: " + file + ": " + c.said), std::string::npos) << c.label << "\n"
                                                                                           << run.err;
        EXPECT_EQ(run.err.find("serving"), std::string::npos) << c.label << "\n" << run.err;
    }

    const child_result alone = run_host(folder, {"--web-config", (folder / "web.yml").string()});
    EXPECT_TRUE(alone.exited && alone.exit_code == 2) << alone.describe();
    EXPECT_NE(alone.err.find("--web-config goes with --serve"), std::string::npos) << alone.err;
}

TEST(host_web_config, an_empty_file_serves_plain_http)
{
    scratch_folder folder{"web-config-empty"};
    const std::string file = folder.write_file("web.yml", "# plain HTTP, no users\n").string();
    served_host host(two_cores_and_a_gpu, {"--web-config", file});
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(http_get(host.port(), "/metrics").status, 200);
    const child_result stopped = host.stop();
    EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
}

// curl's answer: the status (0 when none came) and the body.
struct curl_answer {
    int status = 0;
    std::string body;
};

curl_answer curl(int port, const std::string& path, const std::vector<std::string>& extra)
{
    std::vector<std::string> argv{"/usr/bin/curl",     "-s", "--max-time",    "5", "--cacert",
                                  pki().ca().string(), "-w", "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("https://127.0.0.1:" + std::to_string(port) + path);
    const child_result run = run_child(argv, {}, 20);
    curl_answer answer;
    const std::size_t last = run.out.rfind('\n');
    if (last == std::string::npos)
        return answer;
    answer.status = std::atoi(run.out.c_str() + last + 1);
    answer.body = run.out.substr(0, last);
    return answer;
}

// A kelvix-host serving TLS to alice (password "right") on a free port.
class served_securely : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pki().made()) << pki().failure();
        const std::string hash = bcrypt_hash("right", 10, "$2y$");
        ASSERT_FALSE(hash.empty());
        const std::string file =
            folder.write_file("web.yml", tls_lines() + "basic_auth_users:\n  alice: '" + hash + "'\n").string();
        child_options options;
        options.variables = with_fake_script(folder, two_cores_and_a_gpu);
        options.working_directory = folder.path().string();
        host = std::make_unique<child_process>(std::vector<std::string>{host_executable(), "--serve",
                                                                        "127.0.0.1:" + std::to_string(port),
                                                                        "--web-config", file, "--interval", "0.2"},
                                               options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (has_a_reading(curl(port, "/readings.json", {"-u", "alice:right"}).body))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "no reading over TLS in 15 s";
    }
    void TearDown() override
    {
        host->send(SIGTERM);
        const child_result stopped = host->wait(15);
        EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << stopped.describe();
    }

    scratch_folder folder{"web-config-tls"};
    int port = free_port();
    std::unique_ptr<child_process> host;
};

TEST_F(served_securely, only_the_right_password_over_tls_is_answered)
{
    const curl_answer right = curl(port, "/metrics", {"-u", "alice:right"});
    EXPECT_EQ(right.status, 200);
    EXPECT_TRUE(well_formed_exposition(right.body)) << right.body;
    // A cached pair the second time: the same answer.
    EXPECT_EQ(curl(port, "/metrics", {"-u", "alice:right"}).status, 200);

    EXPECT_EQ(curl(port, "/metrics", {"-u", "alice:wrong"}).status, 401);
    EXPECT_EQ(curl(port, "/metrics", {"-u", "mallory:right"}).status, 401);
    EXPECT_EQ(curl(port, "/metrics", {}).status, 401);
    EXPECT_EQ(curl(port, "/metrics", {"-H", "Authorization: Basic !!!"}).status, 401);

    // Plain HTTP to the TLS port: the handshake fails and nothing comes back.
    EXPECT_EQ(raw_exchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5), "");
    // And the server goes on.
    EXPECT_EQ(curl(port, "/metrics", {"-u", "alice:right"}).status, 200);
}

TEST_F(served_securely, prometheus_scrapes_every_series_over_tls_with_basic_auth)
{
    const json readings = json::parse(curl(port, "/readings.json", {"-u", "alice:right"}).body);
    std::size_t sensors = 0;
    for (const json& reading : readings)
        if (reading.contains("sensors"))
            sensors += reading["sensors"].size();
    ASSERT_EQ(sensors, 3u); // two cores and a GPU

    scratch_folder data{"prometheus-tls"};
    const int prometheus_port = free_port();
    const std::string config = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                               "scrape_configs:\n  - job_name: kelvix\n    scheme: https\n"
                               "    tls_config:\n      ca_file: " +
                               pki().ca().string() +
                               "\n"
                               "    basic_auth:\n      username: alice\n      password: right\n"
                               "    static_configs:\n      - targets: ['127.0.0.1:" +
                               std::to_string(port) + "']\n";
    child_process prometheus({"/usr/bin/prometheus",
                              "--config.file=" + data.write_file("prometheus.yml", config).string(),
                              "--storage.tsdb.path=" + (data / "tsdb").string(),
                              "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port), "--log.level=warn"},
                             child_options{});
    json series;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
        const http_answer answer = http_get(prometheus_port, "/api/v1/query?query=kelvix_temperature_celsius", 2);
        const json parsed = json::parse(answer.body, nullptr, false);
        if (answer.status == 200 && !parsed.is_discarded() && parsed["data"]["result"].size() == sensors) {
            series = parsed["data"]["result"];
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_EQ(series.size(), sensors) << "Prometheus did not get every series over TLS in time";
    for (const json& one : series)
        EXPECT_EQ(one["metric"]["instance"], "127.0.0.1:" + std::to_string(port));
    const http_answer up = http_get(prometheus_port, "/api/v1/query?query=up", 2);
    EXPECT_NE(up.body.find(",\"1\"]"), std::string::npos) << up.body;

    prometheus.send(SIGTERM);
    const child_result stopped = prometheus.wait(20);
    EXPECT_TRUE(stopped.exited) << stopped.describe();
}

// Each library loaded at run time is mapped only by the runs that need it:
// none by a one-shot run (the loader's own trace says what it opened), zlib
// by every server, libyaml by one reading a web configuration, libcrypt
// (and libcrypto) for users, OpenSSL for TLS.
TEST(host_web_config, openssl_is_mapped_only_when_the_file_asks_for_it)
{
    ASSERT_TRUE(pki().made()) << pki().failure();
    scratch_folder folder{"web-config-libraries"};
    const char* const libraries[] = {"libz.so.1", "libyaml-0.so.2", "libcrypt.so.1", "libcrypto.so.3", "libssl.so.3"};
    struct run_kind {
        const char* label;
        bool serve;
        std::string web_config; // empty: no --web-config
        std::vector<std::string> mapped;
    };
    const run_kind cases[] = {
        {"one-shot", false, "", {}},
        {"plain --serve", true, "", {"libz.so.1"}},
        {"empty web config", true, "# nothing asked\n", {"libz.so.1", "libyaml-0.so.2"}},
        {"basic auth",
         true,
         "basic_auth_users:\n  alice: '" + bcrypt_hash("pw", 4) + "'\n",
         {"libz.so.1", "libyaml-0.so.2", "libcrypt.so.1", "libcrypto.so.3"}},
        {"TLS", true, tls_lines(), {"libz.so.1", "libyaml-0.so.2", "libcrypto.so.3", "libssl.so.3"}},
    };
    for (const run_kind& c : cases) {
        std::string maps; // what the process mapped, or the loader's trace of what it opened
        if (!c.serve) {
            child_options one_shot;
            one_shot.variables = with_fake_script(folder, two_cores_and_a_gpu);
            one_shot.variables.emplace_back("LD_DEBUG", "files");
            const child_result run = run_host(folder, {"--count", "1"}, one_shot);
            ASSERT_TRUE(run.exited && run.exit_code == 0) << run.describe();
            // The module is opened in every run: without it, no trace at all.
            ASSERT_NE(run.err.find("dynamically loaded by"), std::string::npos) << "no loader trace:\n" << run.err;
            maps = run.err;
        } else {
            std::vector<std::string> arguments;
            if (!c.web_config.empty())
                arguments = {"--web-config", folder.write_file("web.yml", c.web_config).string()};
            served_host host(two_cores_and_a_gpu, arguments);
            // The file is read, and its libraries loaded, before the port is
            // bound; zlib is loaded as the server is made, before that too.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (port_is_free(host.port()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            maps = serving_host_maps(host.port());
            ASSERT_NE(maps.find("kelvix-host"), std::string::npos) << c.label << ": not serving\n" << maps;
            const child_result stopped = host.stop();
            EXPECT_TRUE(stopped.exited && stopped.exit_code == 0) << c.label << "\n" << stopped.describe();
        }
        for (const char* library : libraries) {
            const bool expected = std::find(c.mapped.begin(), c.mapped.end(), library) != c.mapped.end();
            EXPECT_EQ(maps.find(library) != std::string::npos, expected) << c.label << ": " << library << "\n" << maps;
        }
    }
}

// Where the system's copy of `soname` is, as the dynamic loader finds it.
std::string system_library(const char* soname)
{
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return {};
    return map->l_name; // the library stays loaded: this process may use it too
}

// kelvix-host's arguments run with `library` gone: an empty file bound over
// it, in a mount namespace of the run's own.
std::vector<std::string> without(const std::string& library, const std::vector<std::string>& arguments)
{
    const std::string bind_then_run = "mount --bind /dev/null \"$0\" || exit 125; exec \"$@\"";
    std::vector<std::string> argv{"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
                                  "/bin/sh",          "-c",      bind_then_run,   library,   host_executable()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

bool no_mount_namespace(const child_result& run)
{
    return (run.exited && run.exit_code == 125) || run.err.rfind("unshare:", 0) == 0;
}

// With a library gone, a file that needs it ends the start (exit 2), naming
// the library and the loader's reason, before anything is bound; a file
// that does not need it gets past. Without zlib the server still serves,
// every answer identity, and says so once.
TEST(host_web_config, without_libssl_tls_ends_the_start_naming_the_library)
{
    ASSERT_TRUE(pki().made()) << pki().failure();
    scratch_folder folder{"web-config-no-library"};
    const std::string file = (folder / "web.yml").string();
    const std::string users = "basic_auth_users:\n  alice: '" + bcrypt_hash("pw", 4) + "'\n";
    struct gone {
        const char* soname;
        std::string web_config;
        std::string said; // after "kelvix-host: "; empty: the start gets as far as the bind
    };
    const gone cases[] = {
        {"libssl.so.3", tls_lines(), file + ": tls_server_config: TLS needs OpenSSL: libssl.so.3 cannot be loaded: "},
        {"libssl.so.3", users, ""},
        {"libcrypt.so.1", users,
         file + ": basic_auth_users: checking passwords needs libcrypt: libcrypt.so.1 cannot be loaded: "},
        {"libcrypt.so.1", tls_lines(), ""},
        {"libyaml-0.so.2", "# nothing asked\n", file + ": reading it needs libyaml: libyaml-0.so.2 cannot be loaded: "},
    };
    for (const gone& c : cases) {
        const std::string library = system_library(c.soname);
        ASSERT_FALSE(library.empty()) << c.soname << ": " << dlerror();
        folder.write_file("web.yml", c.web_config);
        child_options options;
        options.variables = with_fake_script(folder, two_cores_and_a_gpu);
        options.working_directory = folder.path().string();
        // Nothing is bound: TEST-NET-1 is no address of this machine, so a
        // server that got past the file ends at the bind.
        const child_result run = run_child(without(library, {"--serve", "192.0.2.1:9", "--web-config", file}), options);
        if (no_mount_namespace(run))
            GTEST_SKIP() << "no mount namespace here: " << run.describe();
        EXPECT_TRUE(run.exited && run.exit_code == 2) << c.soname << "\n" << run.describe();
        if (c.said.empty()) {
            EXPECT_NE(run.err.find("cannot listen on 192.0.2.1 port 9"), std::string::npos) << c.soname << "\n"
                                                                                            << run.err;
            continue;
        }
        const std::string said = "kelvix-host: " + c.said;
        const std::size_t at = run.err.find(said);
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_GT(run.err.find('\n', at), at + said.size()) << "no reason given:\n" << run.err;
        EXPECT_EQ(run.err.find("cannot listen"), std::string::npos) << run.err;
    }

    // zlib gone: served all the same, uncompressed to a client that takes gzip.
    const std::string zlib = system_library("libz.so.1");
    ASSERT_FALSE(zlib.empty()) << dlerror();
    const int port = free_port();
    child_options options;
    options.variables = with_fake_script(folder, two_cores_and_a_gpu);
    options.working_directory = folder.path().string();
    child_process server(without(zlib, {"--serve", "127.0.0.1:" + std::to_string(port)}), options);
    const bool ready = wait_for_answer(port, "/readings.json", 15, has_a_reading);
    const std::string answer = ready ? raw_exchange(port,
                                                    "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                        "\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n",
                                                    5)
                                     : "";
    server.send(SIGTERM);
    const child_result served = server.wait(15);
    if (no_mount_namespace(served))
        GTEST_SKIP() << "no mount namespace here: " << served.describe();
    ASSERT_TRUE(ready) << served.describe();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Accept-Encoding"), std::string::npos) << "Vary names no coding:\n" << answer;
    EXPECT_NE(answer.find("Vary: Accept\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(served.exited && served.exit_code == 0) << served.describe();
    const std::string said = "kelvix-host: answering without gzip: libz.so.1 cannot be loaded: ";
    const std::size_t at = served.err.find(said);
    ASSERT_NE(at, std::string::npos) << served.err;
    EXPECT_EQ(served.err.find(said, at + 1), std::string::npos) << "said more than once:\n" << served.err;
}

} // namespace
} // namespace kelvix::host::test
