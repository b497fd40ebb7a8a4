// The demo model's description through the process-wide cache: a cold load (parse, compile,
// write the ".dxdc" file) against a warm one (the compiled cache file read and checked).
#include <benchmark/benchmark.h>

#include <string>

#include "description/dxdcache.h"
#include "description/dxddescription.h"
#include "description/dxdimage.h"
#include "sandbox.h"
#include "util/kwfile.h"
#include "win/spooler.h"

namespace {

// Measures how long the process-wide description singleton takes to hand back the demo printer's
// description when the compiled cache file is absent and when it is present. DemoPrinter installs
// the demo model, then adds and opens a printer, and asks CDxdFileInfo for the cache file's path.
// Demo() builds that printer once, on first use. Load calls Reset before each GetDescription and
// returns the image's node count, so the call cannot be dropped.
struct DemoPrinter {
    DemoPrinter() {
        dir = prt::sandbox::make_temp();
        std::u16string driver;
        prt::sandbox::SpoolerAdmin::install_driver(std::string(PRT_SOURCE_DIR) + "/models/demo-mfp", &driver);
        prt::sandbox::SpoolerAdmin::add_printer(u"Demo", driver);
        std::u16string name = u"Demo";
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
        OpenPrinterW(name.data(), &printer, &defaults);
        Kwpf::CDxdFileInfo info(printer);
        info.GetCacheFilePath(&cache, 0);
    }
    ~DemoPrinter() {
        Kwpf::CDXDSingleton::Reset();
        if (printer) ClosePrinter(printer);
        prt::sandbox::remove_temp(dir);
    }
    std::string dir;
    HANDLE printer = nullptr;
    std::u16string cache;
};

// The function-local static builds the printer on the first call and tears it down at program
// exit.
DemoPrinter& Demo() {
    static DemoPrinter demo;
    return demo;
}

uint32_t Load() {
    Kwpf::CDXDSingleton::Reset();
    Kwpf::CDeviceDescription_PlugIn_bin* d = Kwpf::CDXDSingleton::GetInstance()->GetDescription(Demo().printer);
    return d->GetImage()->header->nodeCount;
}

void BM_ColdLoad(benchmark::State& state) {
    for (auto _ : state) {
        // Deleting the cache file happens while timing is paused, so only the load that has to
        // rebuild the file is measured.
        state.PauseTiming();
        Kwpf::DeleteFileByName(Demo().cache);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Load());
    }
    // Both parse-count checks run after the timed loop, so they add nothing to the measured time.
    if (Kwpf::CDXDSingleton::GetParseCount() != 1) state.SkipWithError("the cold load did not parse");
}

void BM_WarmLoad(benchmark::State& state) {
    // An untimed first load writes the cache file, so every timed load finds it already there.
    Load();
    for (auto _ : state) benchmark::DoNotOptimize(Load());
    if (Kwpf::CDXDSingleton::GetParseCount() != 0) state.SkipWithError("the warm load parsed");
}

BENCHMARK(BM_ColdLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
