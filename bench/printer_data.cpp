// One save and one load of a device mode's worth of printer data: 300 values, REG_SZ and
// REG_DWORD mixed, through SetPrinterDataExW / GetPrinterDataExW.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace {

// Times saving and then reading 300 values under one key of a sandbox printer, through the
// spooler's printer data calls. World installs a minimal driver, adds the printer and opens it
// with full access. It also builds every value name and text ahead of time, so the loop does no
// string building. world() creates this state once. Odd-numbered values are written as REG_DWORD
// and even-numbered ones as REG_SZ. The load benchmark saves first, so every value it reads
// exists.
constexpr int kValues = 300;
const char16_t* kKey = u"PrinterDriverData\\Settings";

struct World {
    std::string dir;
    HANDLE printer = nullptr;
    std::vector<std::u16string> names;
    std::vector<std::u16string> texts;

    World() {
        dir = prt::sandbox::make_temp();
        std::string model = dir + "/model";
        std::filesystem::create_directories(model);
        std::ofstream(model + "/driver.ini") << "[Driver]\nName=Bench Driver\nDriverFile=prtrender.dll\n";
        prt::sandbox::SpoolerAdmin::install_driver(model);
        prt::sandbox::SpoolerAdmin::add_printer(u"Bench", u"Bench Driver");
        PRINTER_DEFAULTSW def{nullptr, nullptr, PRINTER_ALL_ACCESS};
        OpenPrinterW(const_cast<LPWSTR>(u"Bench"), &printer, &def);
        for (int i = 0; i < kValues; ++i) {
            std::string n = "Feature" + std::to_string(i);
            // Widening each char one at a time is enough because the names are plain ASCII.
            names.emplace_back(n.begin(), n.end());
            // i * 7 % 13 spreads the texts over Option0 to Option12; for example, i = 2 gives 14 %
            // 13 = 1, so the text is Option1.
            std::string t = "Option" + std::to_string(i * 7 % 13);
            texts.emplace_back(t.begin(), t.end());
        }
    }
    ~World() {
        ClosePrinter(printer);
        prt::sandbox::remove_temp(dir);
    }
    bool save() {
        for (int i = 0; i < kValues; ++i) {
            DWORD e;
            if (i % 2) {
                DWORD v = static_cast<DWORD>(i);
                e = SetPrinterDataExW(printer, kKey, names[i].c_str(), REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
            } else {
                e = SetPrinterDataExW(printer, kKey, names[i].c_str(), REG_SZ,
                                      reinterpret_cast<BYTE*>(texts[i].data()),
                                      static_cast<DWORD>((texts[i].size() + 1) * 2));
            }
            // The first failing call ends the save, and the caller reports the failure.
            if (e != ERROR_SUCCESS) return false;
        }
        return true;
    }
    bool load() {
        // The longest text, Option12, needs (8 + 1) * 2 = 18 bytes, which fits in 64.
        BYTE buf[64];
        for (int i = 0; i < kValues; ++i) {
            DWORD type = 0, need = 0;
            if (GetPrinterDataExW(printer, kKey, names[i].c_str(), &type, buf, sizeof(buf), &need) != ERROR_SUCCESS)
                return false;
            benchmark::DoNotOptimize(buf);
        }
        return true;
    }
};

World& world() {
    static World w;
    return w;
}

void BM_SaveAll300(benchmark::State& state) {
    World& w = world();
    for (auto _ : state)
        if (!w.save()) state.SkipWithError("SetPrinterDataExW failed");
    // Items are values, so 5 iterations report 1,500 items.
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_SaveAll300)->Unit(benchmark::kMillisecond);

void BM_LoadAll300(benchmark::State& state) {
    World& w = world();
    if (!w.save()) state.SkipWithError("SetPrinterDataExW failed");
    for (auto _ : state)
        if (!w.load()) state.SkipWithError("GetPrinterDataExW failed");
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_LoadAll300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
