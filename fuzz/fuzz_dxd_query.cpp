// Description queries over any cache image the loader accepts: every run, keyword list,
// feature lookup and value split, as the plug-ins read a ".dxdc" file found on disk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "description/dxddescription.h"
#include "description/dxdimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    Kwpf::DxdImage* image = Kwpf::DxdImage::LoadFromBytes(std::move(bytes));
    if (image->IsEmpty()) {
        delete image;
        return 0;
    }
    Kwpf::CDeviceDescription_PlugIn_bin description(image);
    uint32_t count = image->header->nodeCount;
    size_t total = 0;
    // Every node as a parent (including ones outside any run), bounded by the image size.
    for (uint32_t i = 0; i <= count && i < 4096; ++i) {
        Kwpf::DxdNodeRef parent{0, i};
        Kwpf::DxdNodeRef child{};
        const char* const* list = nullptr;
        DWORD n = 0;
        const char* keyword = description.GetNodeKeyword(i);
        description.EnumKeywordValues(&parent, &list, &n, keyword, false);
        for (DWORD k = 0; k < n; ++k) total += std::strlen(list[k]);
        description.EnumKeywordValues(&parent, &list, &n, "*", true);
        description.FindKeyword(&parent, &child, keyword[0] ? keyword : "*Name:", 1);
        const char* value = description.GetTextByIndex(i);
        if (value) {
            description.FindEntry(&parent, &child, keyword[0] ? keyword : "*Option:", value);
            description.FindEntry(nullptr, &child, "*Feature:", value);
            std::vector<std::string> pieces;
            description.SplitValueList(value, &pieces);
            total += pieces.size();
        }
        if (description.GetFirstChild(&parent, &child)) total += child.index;
        std::vector<Kwpf::DxdNodeRef> nodes;
        description.FindNodes(&parent, "*Feature:", &nodes);
        std::vector<std::string> names;
        description.EnumChildNames(&parent, &names, "*", true);
        total += nodes.size() + names.size();
    }
    Kwpf::CDXDAccess access(&description);
    std::vector<Kwpf::DxdNodeRef> features;
    access.FindAllEntries(nullptr, "*Feature:", &features);
    if (total == SIZE_MAX) std::abort();
    return 0;
}
