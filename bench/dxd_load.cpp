// Description loading: parsing and compiling the demo model's text files against loading
// its compiled image, and parsing a generated description of about 2 MB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "description/dxdimage.h"
#include "description/dxdtree.h"
#include "sandbox.h"
#include "util/kwfile.h"

namespace {

// Times three ways of getting a description into memory: parsing text files into a CDxdTree,
// compiling a tree into a DxdImage, and loading a saved image with LoadFromFile. Each is run on
// the small demo model and on a large generated model. Host files are named through drive Z: by
// Native, while the generated and saved files live on the sandbox's C: drive. Setup that a
// benchmark needs, such as saving an image, happens before its timed loop. main creates the
// sandbox before any benchmark runs and removes it after all of them.
std::u16string Native(const std::string& p) {
    std::string s = p;
    for (char& c : s)
        if (c == '/') c = '\\';
    // Turns a host path into its drive-Z form; for example, "/src/models/x" becomes
    // "Z:\src\models\x".
    return u"Z:" + Kwpf::Utf8ToWide(s);
}

const std::string kModel = std::string(PRT_SOURCE_DIR) + "/models/demo-mfp/";

// The base file starts the tree, and the two other model files are added to it before compiling;
// the caller owns the returned image.
std::unique_ptr<Kwpf::DxdImage> ParseAndCompileDemo() {
    Kwpf::CDxdTree tree(Native(kModel + "DEMOMFP.dxdb"));
    tree.AddFile(Native(kModel + "DEMOMFP.dxdt"));
    tree.AddFile(Native(kModel + "DEMOMFP.dxds"));
    return std::unique_ptr<Kwpf::DxdImage>(Kwpf::DxdImage::BuildFromTree(tree));
}

void BM_DemoParseAndCompile(benchmark::State& state) {
    for (auto _ : state) {
        auto image = ParseAndCompileDemo();
        benchmark::DoNotOptimize(image->header->nodeCount);
    }
}

void BM_DemoLoadImage(benchmark::State& state) {
    // The image is built and saved once, outside the timing, so the loop times only reading and
    // checking the file.
    ParseAndCompileDemo()->SaveToFile(u"C:\\demo.dxdc", 1);
    for (auto _ : state) {
        std::unique_ptr<Kwpf::DxdImage> image(Kwpf::DxdImage::LoadFromFile(u"C:\\demo.dxdc"));
        if (image->IsEmpty()) state.SkipWithError("image rejected");
        benchmark::DoNotOptimize(image->header->nodeCount);
    }
}

// 5,000 features of 20 options, about 2 MB of text.
const std::u16string& GeneratedDescription() {
    // The lambda runs once per process, so the file is written by the first benchmark that asks
    // for it and reused by the later ones.
    static const std::u16string path = [] {
        std::string text;
        text.reserve(2400000);
        text += "*% generated description\n*ModelName: \"Generated Model\"\n";
        for (int f = 0; f < 5000; ++f) {
            std::string fn = "Feature" + std::to_string(f);
            text += "*Feature: " + fn + " {\n  *DefaultOption: Option00\n";
            // The option number is written as two digits, so o = 7 gives Option07 and o = 19 gives
            // Option19.
            for (int o = 0; o < 20; ++o) text += std::string("  *Option: Option") + char('0' + o / 10) + char('0' + o % 10) + "\n";
            text += "}\n";
        }
        // The file is written through the sandbox's host path under fs/c and then named by its
        // drive-C path.
        std::ofstream(prt::sandbox::native_path("fs/c/generated.dxdb"), std::ios::binary) << text;
        return std::u16string(u"C:\\generated.dxdb");
    }();
    return path;
}

void BM_GeneratedParse(benchmark::State& state) {
    const std::u16string& path = GeneratedDescription();
    state.counters["bytes"] = static_cast<double>(Kwpf::GetFileSizeByName(path));
    for (auto _ : state) {
        Kwpf::CDxdTree tree(path);
        benchmark::DoNotOptimize(tree.GetRoot());
    }
    // For example, 10 iterations over a 2,000,000-byte file report 20,000,000 bytes processed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Kwpf::GetFileSizeByName(path));
}

void BM_GeneratedParseAndCompile(benchmark::State& state) {
    const std::u16string& path = GeneratedDescription();
    for (auto _ : state) {
        Kwpf::CDxdTree tree(path);
        std::unique_ptr<Kwpf::DxdImage> image(Kwpf::DxdImage::BuildFromTree(tree));
        benchmark::DoNotOptimize(image->header->nodeCount);
    }
}

void BM_GeneratedLoadImage(benchmark::State& state) {
    {
        // The tree lives only in this scope and is gone before timing starts; only the saved image
        // file remains.
        Kwpf::CDxdTree tree(GeneratedDescription());
        std::unique_ptr<Kwpf::DxdImage>(Kwpf::DxdImage::BuildFromTree(tree))->SaveToFile(u"C:\\generated.dxdc", 1);
    }
    state.counters["bytes"] = static_cast<double>(Kwpf::GetFileSizeByName(u"C:\\generated.dxdc"));
    for (auto _ : state) {
        std::unique_ptr<Kwpf::DxdImage> image(Kwpf::DxdImage::LoadFromFile(u"C:\\generated.dxdc"));
        if (image->IsEmpty()) state.SkipWithError("image rejected");
        benchmark::DoNotOptimize(image->header->nodeCount);
    }
}

BENCHMARK(BM_DemoParseAndCompile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DemoLoadImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeneratedParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedParseAndCompile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedLoadImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::string dir = prt::sandbox::make_temp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    prt::sandbox::remove_temp(dir);
    return 0;
}
