// Resident memory of the shared HTTP client over 100,000 transfers: rounds
// of the four kinds the page makes all day (an answered api_request, the
// online probe, a data-URL fetch, and an api_request to a port where nothing
// listens, which fails). Resident set size and heap in use are read after
// 10,000 transfers (pooled handles, connections and caches are made by
// then), after 50,000 and after 100,000; the figure that matters is the
// growth from the first reading to the last, per transfer. The cookie
// engine stays on throughout: a login cookie restored at start must still go
// with the request after the last transfer, or the run counts as failed.
//
//   build/bench/http_memory_bench

#include "session/session.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace {

using velmor::testing::HttpReply;
using velmor::testing::HttpRequest;
namespace session = velmor::session;

constexpr int kTransfers = 100'000;
constexpr int kKinds = 4;

double resident_kib() {
    long pages = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

double heap_kib() { return static_cast<double>(::mallinfo2().uordblks) / 1024.0; }

void BM_TransfersResidentMemory(benchmark::State& bench) {
    velmor::testing::TempHome home;
    velmor::testing::ScopedEnv env;
    velmor::testing::HttpServer server;
    server.fallback([](const HttpRequest&) { return HttpReply::text(200, R"({"code":0,"data":{"ok":true}})"); });
    // A signed-in start: the address and a login cookie stored by an earlier
    // run, restored into the client's jar when the state is built.
    {
        std::shared_ptr<session::AppState> earlier = session::build_app_state();
        session::set_base_url(*earlier, server.origin());
        session::save_cookies(*earlier, {{"PHPSESSID", "restored"}});
    }
    std::shared_ptr<session::AppState> state = session::build_app_state();
    std::shared_ptr<session::AppState> unreachable = session::build_app_state();
    session::set_base_url(*unreachable, "http://127.0.0.1:" + std::to_string(velmor::testing::closed_port()));
    session::ApiRequest ping;
    ping.path = "backend/api/ping.php";
    ping.params = {{"t", "1"}};

    double rss_first = 0, rss_middle = 0, heap_first = 0, heap_middle = 0;
    int done = 0;
    for (auto _ : bench) {
        bool ok = true;
        switch (done % kKinds) {
        case 0:
            ok = session::api_request(*state, ping).status == 200;
            break;
        case 1:
            ok = session::probe_online(*state);
            break;
        case 2:
            ok = session::fetch_data_url(*state, "captcha.png", {}).ok;
            break;
        default:
            ok = session::api_request(*unreachable, ping).offline;
            break;
        }
        if (!ok)
            bench.SkipWithError("a transfer did not end as expected");
        ++done;
        // The server records every request; it forgets them often, so that
        // its own memory stays small beside the client's.
        if (done % 1000 == 0)
            server.clear_requests();
        if (done == kTransfers / 10) {
            rss_first = resident_kib();
            heap_first = heap_kib();
        } else if (done == kTransfers / 2) {
            rss_middle = resident_kib();
            heap_middle = heap_kib();
        }
    }
    const double rss_last = resident_kib();
    const double heap_last = heap_kib();
    server.clear_requests();
    session::api_request(*state, ping);
    auto last = server.last_request();
    if (!last || last->header("Cookie") != "PHPSESSID=restored")
        bench.SkipWithError("the restored login cookie was not sent after the transfers");
    const double later = kTransfers - kTransfers / 10;
    bench.counters["rss_10k_KiB"] = rss_first;
    bench.counters["rss_50k_KiB"] = rss_middle;
    bench.counters["rss_100k_KiB"] = rss_last;
    bench.counters["rss_B_per_transfer"] = (rss_last - rss_first) * 1024.0 / later;
    bench.counters["heap_10k_KiB"] = heap_first;
    bench.counters["heap_50k_KiB"] = heap_middle;
    bench.counters["heap_100k_KiB"] = heap_last;
    bench.counters["heap_B_per_transfer"] = (heap_last - heap_first) * 1024.0 / later;
    bench.SetItemsProcessed(done);
}

}  // namespace

BENCHMARK(BM_TransfersResidentMemory)->Iterations(kTransfers)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The loopback server's threads may still be parked; leave without
    // unwinding them.
    std::_Exit(0);
}
