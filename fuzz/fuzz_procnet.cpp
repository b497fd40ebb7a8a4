// The kernel's route and interface-counter texts as the IP Helper reads them: any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "iphlp/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<prt::iphlp::Iface> ifs(2);
    ifs[0].index = 1;
    ifs[0].name = "lo";
    ifs[1].index = 2;
    ifs[1].name = "eth0";
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto routes = prt::iphlp::parse_routes(text, ifs);
    for (const auto& r : routes)
        if (r.index != 1 && r.index != 2) __builtin_trap();
    prt::iphlp::parse_dev(text, ifs);
    return 0;
}
