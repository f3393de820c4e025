// One detector's run over a prepared page, timed by the benchmark loop.
#pragma once

#include <benchmark/benchmark.h>

#include "location.h"
#include "zuvedezo.h"

namespace benchdetect {

// `page` is taken over and freed at the end.
template <class Detect>
void Run(benchmark::State &st, IL_IMAGE page) {
    size_t found = 0;
    for (auto _ : st) {
        Detect det;
        IL_IMAGE img = page;
        det.AssignImage(&img);
        BarcodeDetector::CBarcodeLocationList list;
        det.GetLocations(&list);
        found = size_t(list.GetCount());
    }
    st.counters["locations"] = double(found);
    IL_FreeImage(page);
}

}  // namespace benchdetect
