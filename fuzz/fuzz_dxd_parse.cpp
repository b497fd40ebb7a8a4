// Description text (or an image given as a description file) through the parser and the
// image compiler.
#include <cstdint>
#include <cstdlib>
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
    static const std::string* dir = [] {
        std::string d = prt::sandbox::make_temp();
        std::filesystem::create_directories(prt::sandbox::native_path("fs/c/fuzz"));
        std::atexit([] { prt::sandbox::remove_temp(SandboxDir()); });
        return new std::string(d);
    }();
    return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SandboxDir();
    {
        std::ofstream out(prt::sandbox::native_path("fs/c/fuzz/input.dxdb"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        Kwpf::CDxdTree tree(u"C:\\fuzz\\input.dxdb");
        std::unique_ptr<Kwpf::DxdImage> image(Kwpf::DxdImage::BuildFromTree(tree));
        uint32_t sum = 0;
        for (uint32_t i = 0; i < image->header->nodeCount; ++i) sum += image->nodes[i].keywordHash;
        if (sum == 0xFFFFFFFFu) std::abort();  // keeps the walk
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
