// INF files: decoding and parsing arbitrary bytes, then reading every line and field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setupapi/inf.h"
#include "win/setupapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    prt::setupapi::InfData inf;
    UINT line = 0;
    // A nonzero parse result ends the run, so only INF data that parsed is walked.
    if (prt::setupapi::parse_inf(prt::setupapi::decode_inf(bytes), inf, &line) != 0) return 0;
    size_t total = 0;
    for (auto& s : inf.sections) {
        // Every parsed section must be found again by its own name; a miss traps.
        if (inf.find(s.name) == nullptr) __builtin_trap();
        for (auto& l : s.lines) {
            total += l.key.size();
            for (auto& f : l.fields) total += f.size();
        }
    }
    // The comparison only makes the summed sizes observable, so the reads are kept.
    return total == static_cast<size_t>(-1);
}
