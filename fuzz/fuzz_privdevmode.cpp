// Device modes from outside: the private area's lookup, then every device-mode feature of the
// demo model read and written through the router's device-mode store.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "description/dxddescription.h"
#include "description/dxdimage.h"
#include "description/dxdtree.h"
#include "sandbox.h"
#include "settings/driversettings.h"
#include "settings/privdevmode.h"

namespace {

// State built once and shared by every run: the sandbox folder, the description compiled from the
// demo model, the settings router over it and the names of its device-mode features.
struct World {
    std::string dir;
    std::unique_ptr<Kwpf::CDeviceDescription_PlugIn_bin> description;
    std::unique_ptr<Kwpf::CPrinterDriverSettings> router;
    std::vector<std::string> features;
};

World& TheWorld() {
    // On first use this copies the model's settings file into the sandbox as
    // C:\fuzz\settings.dxdb, compiles it and creates the router. The World is never freed, so the
    // exit handler can still read dir.
    static World* world = [] {
        auto* w = new World;
        w->dir = prt::sandbox::make_temp();
        std::filesystem::create_directories(prt::sandbox::native_path("fs/c/fuzz"));
        std::filesystem::copy_file(std::string(PRT_SOURCE_DIR) + "/models/demo-mfp/include/settings.dxdi",
                                   prt::sandbox::native_path("fs/c/fuzz/settings.dxdb"),
                                   std::filesystem::copy_options::overwrite_existing);
        Kwpf::CDxdTree tree(u"C:\\fuzz\\settings.dxdb");
        w->description = std::make_unique<Kwpf::CDeviceDescription_PlugIn_bin>(Kwpf::DxdImage::BuildFromTree(tree));
        // The raster core kind is set before the router is created; each run then sets the kind
        // again from its input.
        Kwpf::SetProcessCoreKind(Kwpf::kCoreRaster);
        w->router = std::make_unique<Kwpf::CPrinterDriverSettings>(w->description.get(), nullptr, nullptr);
        // The feature list is the set of names in the device-mode store at start-up, and every run
        // walks this same list.
        for (const auto& [name, value] : w->router->GetStore(Kwpf::kStoreDevmode)->GetValues())
            w->features.push_back(name);
        std::atexit([] { prt::sandbox::remove_temp(TheWorld().dir); });
        return w;
    }();
    return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    if (size == 0) return 0;
    // Bit 0 of the first byte picks the core kind; the remaining bytes form the device mode.
    const DWORD kind = data[0] & 1 ? Kwpf::kCorePostScript : Kwpf::kCoreRaster;
    // An exact-size block, so that the sanitizer sees any access past the device mode.
    std::vector<uint8_t> bytes(data + 1, data + size);
    auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
    const DWORD length = static_cast<DWORD>(bytes.size());
    // An empty buffer is passed as null with length 0, so the null path is tried too. The volatile
    // read keeps the version lookup from being dropped.
    Kwpf::PrivateDevmode* area = Kwpf::FindPrivateDevmode(bytes.empty() ? nullptr : dm, length, kind);
    if (area) {
        volatile DWORD v = Kwpf::GetPrivateDevmodeVersion(area);
        (void)v;
    }
    Kwpf::SetProcessCoreKind(kind);
    // For each feature, a GetOption that returns 0 must also give text. The text read, or an empty
    // string, is then written back into the same buffer.
    for (const std::string& name : w.features) {
        const char* text = nullptr;
        if (w.router->GetOption(bytes.empty() ? nullptr : dm, length, name.c_str(), &text) == 0 && !text)
            std::abort();
        std::string copy = text ? text : "";
        w.router->SetOption(bytes.empty() ? nullptr : dm, length, name.c_str(), copy.c_str());
    }
    return 0;
}
