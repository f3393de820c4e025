// Page throughput of the simulated scanner: one generated A4 page rendered,
// encoded and read through libsane, per resolution and mode.
#include <benchmark/benchmark.h>
#include <sane/sane.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sanesim/sim.h"

namespace {

// Returns the index of a named option, or -1. The search starts at 1 because SANE reserves option
// 0 for the option count, and it ends at the null descriptor after the last option. Some
// descriptors may have no name, hence the null test.
int FindOption(SANE_Handle h, const char* name) {
  const SANE_Option_Descriptor* d;
  for (int i = 1; (d = sane_get_option_descriptor(h, i)); ++i)
    if (d->name && std::strcmp(d->name, name) == 0) return i;
  return -1;
}

void BM_ScanA4Page(benchmark::State& state) {
  // Both variables are set, replacing older values, before the simulator is prepared and SANE
  // starts.
  setenv("QVX_SIM_DIR", SANESIM_DIR, 1);
  setenv("QVX_SIM_SCENARIO", SANESIM_SCENARIOS "/demo.scn", 1);
  std::string err;
  if (!sanesim::PrepareSane(err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  sane_init(nullptr, nullptr);
  SANE_Handle h = nullptr;
  if (sane_open("qvxadf:libusb:001:005", &h) != SANE_STATUS_GOOD) {
    state.SkipWithError("open failed");
    // From sane_init on, an early return has to call sane_exit too.
    sane_exit();
    return;
  }
  SANE_Word dpi = static_cast<SANE_Word>(state.range(0));
  sane_control_option(h, FindOption(h, "resolution"), SANE_ACTION_SET_VALUE, &dpi, nullptr);
  // A writable array, since SANE passes option values through a non-const pointer and may write
  // back.
  char mode[16] = "Color";
  if (state.range(1) == 0) std::strcpy(mode, "Gray");
  sane_control_option(h, FindOption(h, "mode"), SANE_ACTION_SET_VALUE, mode, nullptr);
  std::vector<SANE_Byte> buf(65536);
  size_t bytes = 0;
  for (auto _ : state) {
    SANE_Status st = sane_start(h);
    if (st == SANE_STATUS_NO_DOCS) {  // the demo refills its tray at the end of a batch
      sane_cancel(h);
      // The status of this second start is checked below, so a tray that is still empty ends the
      // run.
      st = sane_start(h);
    }
    if (st != SANE_STATUS_GOOD) {
      state.SkipWithError("start failed");
      break;
    }
    // Reading goes on until the status is no longer good, normally the end of the page, and adds
    // up the bytes of all pages for the throughput figure.
    SANE_Int len;
    while (sane_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len) == SANE_STATUS_GOOD) bytes += len;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  sane_cancel(h);
  sane_close(h);
  sane_exit();
}
BENCHMARK(BM_ScanA4Page)->Args({150, 0})->Args({300, 0})->Args({300, 1})->Args({600, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
