// Arbitrary datagrams as answers to an SNMPv3 engine probe: reading must refuse what is not a
// message and never read past the bytes given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pms_broadcast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    pmc::PmsV3MessageInfo info;
    if (pmc::v3_parse_message(bytes.data(), bytes.size(), &info) == 0 && info.engine_id.size() > 32) __builtin_trap();
    return 0;
}
