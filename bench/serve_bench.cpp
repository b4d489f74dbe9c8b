// The cost of kelvix-host --serve's endpoint: requests per second that
// loopback clients get from /metrics, and how long the host's thread takes
// for one reading of a source (request, worker, delivery, rendering of the
// bodies) while clients hammer the server, against the same without them.
// The real module reads the Core Temp stand-in; the server is the one
// kelvix-host runs, in this process.
#include "fake_records.h"
#include "plugin_session.h"
#include "reading_round.h"
#include "serve/http_service.h"
#include "serve/live_page.h"
#include "serve/reading_store.h"

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace kelvix::host;

// Eight cores at 40-47 °C with loads.
void script_eight_cores()
{
    kelvix::test::coretemp_record record;
    record.cpus(1).cores(8);
    for (std::size_t k = 0; k < 8; ++k)
        record.temperature(k, 40.0f + static_cast<float>(k)).load(k, static_cast<std::uint32_t>(10 + k));
    record.script(true);
}

// One plugin session and one server for the whole run.
struct serving {
    std::unique_ptr<plugin_session> session;
    serve::reading_store store{600};
    std::unique_ptr<serve::http_service> service;
    int port = 0;

    serving()
    {
        script_eight_cores();
        session = std::move(plugin_session::start(KELVIX_BENCH_MODULE).session);
        if (!session)
            return;
        service = std::make_unique<serve::http_service>(store, serve::live_page(1, 600));
        std::string error;
        if (!service->bind(listen_address{"127.0.0.1", 0}, error))
            return;
        port = service->port();
        service->start();
        round(); // the first bodies
    }
    ~serving()
    {
        if (service)
            service->stop();
    }

    bool round()
    {
        const std::vector<source_reading> readings{read_source(*session, "coretemp", 5.0).reading};
        store.publish(readings);
        return readings[0].up;
    }
};

serving& server()
{
    static serving instance;
    return instance;
}

void metrics_requests(benchmark::State& state)
{
    if (server().port == 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    httplib::Client client("127.0.0.1", server().port);
    client.set_keep_alive(true);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto answer = client.Get("/metrics");
        if (!answer || answer->status != 200) {
            state.SkipWithError("a request failed");
            break;
        }
        bytes += answer->body.size();
    }
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(metrics_requests)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// The host's thread taking readings while `state.range(0)` clients scrape as
// fast as they can.
void reading_while_serving(benchmark::State& state)
{
    if (server().port == 0) {
        state.SkipWithError("the server did not start");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> clients;
    for (long i = 0; i < state.range(0); ++i) {
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", server().port);
            client.set_keep_alive(true);
            while (!stop)
                if (auto answer = client.Get("/metrics"); answer && answer->status == 200)
                    ++answered;
        });
    }
    for (auto _ : state)
        if (!server().round())
            state.SkipWithError("no reading");
    stop = true;
    for (std::thread& client : clients)
        client.join();
    state.counters["scrapes/s"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
}
BENCHMARK(reading_while_serving)->Arg(0)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
