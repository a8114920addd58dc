// api_request through the command table against a loopback server, beside
// the same GET made with a bare libcurl easy handle that keeps its
// connection: 2,000 small requests one after another, and 2,000 spread over
// 8 threads. The ratio of the two shows what the command layer, the shared
// state and the client add; a new connection per request would show at once.
//
//   build/bench/api_request_bench --benchmark_counters_tabular=true

#include "session/session.hpp"
#include "support/harness.hpp"
#include "support/http_server.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace {

using velmor::Json;
using velmor::testing::HttpReply;
using velmor::testing::HttpRequest;

constexpr int kRequests = 2000;
constexpr int kThreads = 8;

struct World {
    World() {
        server.fallback([](const HttpRequest&) { return HttpReply::text(200, R"({"code":0,"data":{"ok":true}})"); });
        state = velmor::session::build_app_state();
        velmor::session::set_base_url(*state, server.origin());
        harness.services.state = state;
    }
    velmor::testing::TempHome home;
    velmor::testing::ScopedEnv env;
    velmor::testing::HttpServer server;
    velmor::testing::Harness harness;
    std::shared_ptr<velmor::session::AppState> state;
};

World& world() {
    static World* instance = new World();  // lives until the process ends
    return *instance;
}

const Json kRequest = {{"req", {{"path", "backend/api/ping.php"}, {"params", {{"t", "1"}}}}}};

void BM_ApiRequest(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        auto answer = w.harness.call("api_request", kRequest);
        if (!answer.ok || answer.value["status"] != 200)
            state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// The command layer's hop alone: a command that does no input or output.
void BM_CommandHop(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        if (!w.harness.call("is_offline").ok)
            state.SkipWithError("call failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// The session body alone, without the command layer's hop to a worker.
void BM_SessionDirect(benchmark::State& state) {
    World& w = world();
    velmor::session::ApiRequest request;
    request.path = "backend/api/ping.php";
    request.params = {{"t", "1"}};
    for (auto _ : state) {
        if (velmor::session::api_request(*w.state, request).status != 200)
            state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations());
}

std::size_t discard(char*, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(size * count, 'x');
    return size * count;
}

void BM_BareCurl(benchmark::State& state) {
    World& w = world();
    const std::string url = w.server.url("/backend/api/ping.php?t=1");
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        long status = 0;
        if (curl_easy_perform(easy) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            state.SkipWithError("request failed");
    }
    curl_easy_cleanup(easy);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ApiRequest)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandHop)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionDirect)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurl)->Iterations(kRequests)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApiRequest)->Threads(kThreads)->Iterations(kRequests / kThreads)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandHop)->Threads(kThreads)->Iterations(kRequests / kThreads)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionDirect)->Threads(kThreads)->Iterations(kRequests / kThreads)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurl)->Threads(kThreads)->Iterations(kRequests / kThreads)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    world();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The loopback server's threads are still parked; leave without
    // unwinding them.
    std::_Exit(0);
}
