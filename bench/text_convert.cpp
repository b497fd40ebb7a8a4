// Code page conversions and the printf formatter on typical driver strings.
#include <benchmark/benchmark.h>

#include <string>

#include "sandbox.h"
#include "win/text.h"

namespace {

// Each conversion benchmark holds one of these for its whole run. The temporary directory is made
// before the timed loop and removed when the benchmark function returns.
struct Sandbox {
    Sandbox() : dir(prt::sandbox::make_temp()) {}
    ~Sandbox() { prt::sandbox::remove_temp(dir); }
    std::string dir;
};

void MbToWide(benchmark::State& state, UINT cp, std::string text) {
    Sandbox sb;
    // One UTF-16 unit per input byte is the most either code page can yield. A 3-byte UTF-8
    // character or a 2-byte DBCS character gives one unit, and a 4-byte UTF-8 sequence gives two;
    // the extra unit is spare.
    std::u16string out(text.size() + 1, u'\0');
    for (auto _ : state) {
        int n = MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()));
        benchmark::DoNotOptimize(n);
    }
    // Throughput counts input bytes, so ASCII and mixed texts of different lengths compare per
    // byte.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void WideToMb(benchmark::State& state, UINT cp, std::u16string text) {
    Sandbox sb;
    // Three bytes per UTF-16 unit covers UTF-8, where a BMP unit needs at most 3 bytes and a
    // surrogate pair needs 4 bytes for 2 units. It also covers the DBCS code pages, which need at
    // most 2.
    std::string out(text.size() * 3 + 1, '\0');
    for (auto _ : state) {
        BOOL used = FALSE;
        // CP_UTF8 does not accept WC_NO_BEST_FIT_CHARS or a used-default pointer, so both are
        // passed only for the other code pages.
        int n = WideCharToMultiByte(cp, cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, cp == CP_UTF8 ? nullptr : &used);
        benchmark::DoNotOptimize(n);
    }
    // The input is counted as UTF-16 bytes, two per unit.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void FormatW(benchmark::State& state) {
    for (auto _ : state) {
        // Runs without a sandbox; each iteration builds a fresh string from four conversions.
        std::u16string s = prt::format_w(u"%s: %d pages, %04x, %.2f mm", u"Demo Color MFP", 12, 0x2a, 210.0);
        benchmark::DoNotOptimize(s.data());
    }
}

// The same ASCII text feeds the UTF-8, 1252 and CP_ACP runs, so those runs differ only by code
// page.
const std::string k_ascii = "Demo Color MFP PCL driver, tray 2, letter, duplex long edge";
const std::string k_utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E Demo Color MFP";
const std::string k_sjis = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x76\x83\x8A\x83\x93\x83\x5E Demo";

BENCHMARK_CAPTURE(MbToWide, utf8_ascii, CP_UTF8, k_ascii);
BENCHMARK_CAPTURE(MbToWide, utf8_mixed, CP_UTF8, k_utf8);
BENCHMARK_CAPTURE(MbToWide, cp1252, 1252u, k_ascii);
BENCHMARK_CAPTURE(MbToWide, cp932, 932u, k_sjis);
BENCHMARK_CAPTURE(MbToWide, acp_from_profile, CP_ACP, k_ascii);
BENCHMARK_CAPTURE(WideToMb, cp1252, 1252u, std::u16string(u"Demo Color MFP PCL driver, tray 2, letter"));
BENCHMARK_CAPTURE(WideToMb, cp932, 932u, std::u16string(u"日本語のプリンタ Demo"));
BENCHMARK_CAPTURE(WideToMb, utf8, CP_UTF8, std::u16string(u"Größe 日本語 Demo Color MFP"));
BENCHMARK(FormatW);

}  // namespace

BENCHMARK_MAIN();
