// The demo model's settings: one save of every store to its locations (printer data, the
// per-user key, device settings) and one load of every store with each value read, through
// the settings router.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "description/dxdcache.h"
#include "sandbox.h"
#include "settings/driversettings.h"
#include "settings/featureondevmode.h"
#include "win/spooler.h"

namespace {

// Times the demo model's settings router in three ways: a save of every store, a load of every
// store followed by a read of each value, and building a router from a description the singleton
// already holds. World installs the demo driver and opens a printer. It gives the router a private
// devmode sized for the devmode store, loads the settings once, and records the name of every
// value in every store. TheWorld() builds this state once, and every benchmark reuses it.
struct World {
    std::string dir;
    HANDLE printer = nullptr;
    Kwpf::CPrinterDriverSettings* router = nullptr;
    std::vector<BYTE> privateArea;
    std::vector<std::string> names;

    World() {
        dir = prt::sandbox::make_temp();
        std::u16string driver;
        prt::sandbox::SpoolerAdmin::install_driver(std::string(PRT_SOURCE_DIR) + "/models/demo-mfp", &driver);
        prt::sandbox::SpoolerAdmin::add_printer(u"Bench", driver);
        PRINTER_DEFAULTSW def{nullptr, nullptr, PRINTER_ALL_ACCESS};
        OpenPrinterW(const_cast<LPWSTR>(u"Bench"), &printer, &def);
        Kwpf::SetProcessCoreKind(Kwpf::kCoreRaster);
        Kwpf::CDeviceDescription_PlugIn* d = Kwpf::CDXDSingleton::GetInstance()->GetDescription(printer);
        router = new Kwpf::CPrinterDriverSettings(d, printer, nullptr);
        // The private area is the fixed header plus the devmode store's value size, and it is
        // zero-filled before the header fields are set.
        const DWORD size = Kwpf::kPrivateDevmodeHeaderSize + router->GetStore(Kwpf::kStoreDevmode)->GetValueSize();
        privateArea.assign(size, 0);
        auto* p = reinterpret_cast<Kwpf::PrivateDevmode*>(privateArea.data());
        // The size and the signature are each written twice, into the field and into its copy, so
        // both copies agree.
        p->size = p->sizeCopy = size;
        p->signature = p->signatureCopy = Kwpf::kPrivateDevmodeSignature;
        // The router receives the private devmode before its first LoadSettings.
        router->SetPrivateDevmode(p);
        router->LoadSettings(printer, 0);
        for (DWORD s = 0; s < Kwpf::kStoreCount; ++s)
            for (const auto& [name, value] : router->GetStore(s)->GetValues()) {
                names.push_back(name);
                const char* text = nullptr;
                // Each recorded name is read once here, before any timing, through the same
                // GetOption call the load benchmark uses.
                router->GetOption(nullptr, 0, name.c_str(), &text);
            }
    }
    ~World() {
        // The router is deleted before the singleton is reset, because it was built from a
        // description the singleton handed out.
        delete router;
        ClosePrinter(printer);
        Kwpf::CDXDSingleton::Reset();
        prt::sandbox::remove_temp(dir);
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void BM_SaveAllStores(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state) {
        // Between them these contexts write every store that has a location.
        for (int context : {0, 1, 2, 4}) w.router->SaveSettings(w.printer, context);
    }
    // This counter reports how many value names the stores hold, not a rate.
    state.counters["features"] = static_cast<double>(w.names.size());
}
BENCHMARK(BM_SaveAllStores)->Unit(benchmark::kMillisecond);

void BM_LoadAllStores(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state) {
        w.router->LoadSettings(w.printer, 7);
        w.router->LoadSettings(w.printer, 1);
        for (const std::string& name : w.names) {
            const char* text = nullptr;
            benchmark::DoNotOptimize(w.router->GetOption(nullptr, 0, name.c_str(), &text));
        }
    }
    state.counters["features"] = static_cast<double>(w.names.size());
}
BENCHMARK(BM_LoadAllStores)->Unit(benchmark::kMillisecond);

void BM_BuildRouterFromCache(benchmark::State& state) {
    World& w = TheWorld();
    // The description is fetched once outside the loop, so each iteration times only constructing
    // and destroying a router.
    Kwpf::CDeviceDescription_PlugIn* d = Kwpf::CDXDSingleton::GetInstance()->GetDescription(w.printer);
    for (auto _ : state) {
        Kwpf::CPrinterDriverSettings router(d, w.printer, nullptr);
        benchmark::DoNotOptimize(router.GetStore(0));
    }
}
BENCHMARK(BM_BuildRouterFromCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
