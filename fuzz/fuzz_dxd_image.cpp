// Compiled description images through the loader's checks, then every entry of an accepted
// image through the tree that adds image entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "description/dxdimage.h"
#include "description/dxdtree.h"
#include "sandbox.h"

namespace {

// One sandbox for the whole run, removed at exit (the text outlives static destruction).
const std::string& SandboxDir() {
    // The lambda runs once. It creates the sandbox, the fs/c/fuzz folder that C:\fuzz maps to, and
    // the empty empty.dxdb that the tree below opens.
    static const std::string* dir = [] {
        std::string d = prt::sandbox::make_temp();
        std::filesystem::create_directories(prt::sandbox::native_path("fs/c/fuzz"));
        std::ofstream(prt::sandbox::native_path("fs/c/fuzz/empty.dxdb"));
        std::atexit([] { prt::sandbox::remove_temp(SandboxDir()); });
        return new std::string(d);
    }();
    return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SandboxDir();
    {
        // Each run replaces input.dxdc. The inner block closes the stream so the bytes are flushed
        // before the loader opens the file.
        std::ofstream out(prt::sandbox::native_path("fs/c/fuzz/input.dxdc"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::unique_ptr<Kwpf::DxdImage> image(Kwpf::DxdImage::LoadFromFile(u"C:\\fuzz\\input.dxdc"));
    // Only images the loader accepts go on to the string reads and the tree.
    if (image->IsEmpty()) return 0;
    size_t total = 0;
    // Summing the lengths reads every string, and each node's keyword and value string, to its
    // terminator. The SIZE_MAX test only keeps the sum from being discarded.
    for (uint32_t i = 0; i < image->header->stringCount; ++i) total += std::strlen(image->GetString(i));
    for (uint32_t i = 0; i < image->header->nodeCount; ++i) {
        total += std::strlen(image->GetString(image->nodes[i].keywordIndex));
        total += std::strlen(image->GetString(image->nodes[i].valueIndex));
    }
    if (total == SIZE_MAX) std::abort();
    // An invalid_argument from the tree or from the rebuild counts as a rejection; any other
    // exception or abort is a finding.
    try {
        Kwpf::CDxdTree tree(u"C:\\fuzz\\empty.dxdb");
        tree.AddImage(*image, 1);
        if (tree.GetDepth() != 0) std::abort();
        std::unique_ptr<Kwpf::DxdImage> again(Kwpf::DxdImage::BuildFromTree(tree));
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
