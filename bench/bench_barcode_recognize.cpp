// Configuring recognizers with the standard recognition document (the one the
// scan SDK's page worker asks for: all types, traditional detection, zbar and
// zxing):
//   Parse           ParseConfiguration of the document, beside
//   NlohmannParse   nlohmann-json parsing the same text (goal: Parse within 3x)
//   LoadSameText    a recognizer loading the text it already holds (goal: under
//                   1/50 of Parse)
//   PooledRequest   Acquire + LoadConfiguration + Release from 4 threads at once,
//                   per request
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "config_json.h"
#include "object_pool.h"
#include "recognizer.h"

namespace {

using namespace BarcodeRecognizeObject;

const std::string &StandardDocument() {
    static const std::string doc = [] {
        int32_t types[] = {20};
        IL_BARCODE_INPUT in{};
        in.uiSize = sizeof in;
        in.bAllTypes = 1;
        in.uiTypeNum = 1;
        in.pTypes = types;
        in.iDetectMethod = 1;
        in.iStrategy = 1;
        return MakeRecognizeConfigJson(&in);
    }();
    return doc;
}

void Parse(benchmark::State &state) {
    BarcodeRecognizer r;
    if (r.LoadConfiguration(StandardDocument()) != 0) state.SkipWithError("the document does not parse");
    for (auto _ : state) benchmark::DoNotOptimize(r.ParseConfiguration());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(StandardDocument().size()));
}
BENCHMARK(Parse);

void NlohmannParse(benchmark::State &state) {
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(StandardDocument(), nullptr, false, false);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(StandardDocument().size()));
}
BENCHMARK(NlohmannParse);

void LoadSameText(benchmark::State &state) {
    BarcodeRecognizer r;
    if (r.LoadConfiguration(StandardDocument()) != 0) state.SkipWithError("the document does not parse");
    for (auto _ : state) benchmark::DoNotOptimize(r.LoadConfiguration(StandardDocument()));
}
BENCHMARK(LoadSameText);

using Pool = ObjectPool<BarcodeRecognizer, BarcodeRecognizer>;

void PooledRequest(benchmark::State &state) {
    Pool *pool = Pool::GetInstance();
    for (auto _ : state) {
        std::shared_ptr<BarcodeRecognizer> r = pool->Acquire();
        benchmark::DoNotOptimize(r->LoadConfiguration(StandardDocument()));
        pool->Release(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PooledRequest)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
