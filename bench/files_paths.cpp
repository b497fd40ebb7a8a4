// Cost of the file boundary: mapping paths that need case-insensitive matching and
// reading a key from an INI file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/paths.h"
#include "sandbox.h"
#include "win/profile.h"

namespace {

// Times prt::map_path on a Windows path whose case matches the sandbox files and on one whose case
// does not, and also times a GetPrivateProfileStringW lookup. Each benchmark builds its own
// Sandbox before its loop. The Sandbox holds 200 small files in one driver directory and an INI
// file of 20 sections with 20 keys each, and it is removed again when the benchmark returns.
struct Sandbox {
    std::string dir;
    Sandbox() {
        dir = prt::sandbox::make_temp();
        std::filesystem::create_directories(dir + "/fs/c/Program Files/Vendor/Driver");
        for (int i = 0; i < 200; ++i)
            std::ofstream(dir + "/fs/c/Program Files/Vendor/Driver/File" + std::to_string(i) + ".dat") << "x";
        std::ofstream ini(dir + "/fs/c/Windows/bench.ini", std::ios::binary);
        for (int s = 0; s < 20; ++s) {
            ini << "[Section" << s << "]\r\n";
            for (int k = 0; k < 20; ++k) ini << "Key" << k << "=Value " << k << "\r\n";
        }
    }
    ~Sandbox() { prt::sandbox::remove_temp(dir); }
};

void BM_MapExactCase(benchmark::State& state) {
    Sandbox sb;
    for (auto _ : state) benchmark::DoNotOptimize(prt::map_path(u"C:\\Program Files\\Vendor\\Driver\\File150.dat"));
}
BENCHMARK(BM_MapExactCase);

void BM_MapOtherCase(benchmark::State& state) {
    Sandbox sb;
    // Every component differs in case from the names on disk, so the mapping has to match names
    // without regard to case.
    for (auto _ : state) benchmark::DoNotOptimize(prt::map_path(u"c:\\PROGRAM FILES\\vendor\\driver\\file150.DAT"));
}
BENCHMARK(BM_MapOtherCase);

void BM_ProfileRead(benchmark::State& state) {
    Sandbox sb;
    WCHAR buf[64];
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPrivateProfileStringW(u"section19", u"key19", u"", buf, 64, u"bench.ini"));
}
BENCHMARK(BM_ProfileRead);

}  // namespace

BENCHMARK_MAIN();
