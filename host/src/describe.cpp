/*
 * Implements the describe command. It either merges description files into a Kwpf::CDxdTree and
 * then writes a compiled DxdImage or prints the tree, or it loads a printer's description through
 * the CDXDSingleton cache and prints a summary or its entries. DumpTree and DumpDescription print
 * the same indented format, the first walking parse nodes and the second walking a compiled
 * image's node array. compile_model_resources, which compiles a model folder's resource scripts
 * into the driver directory, lives here too.
 */
#include "describe.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/paths.h"
#include "description/dxdcache.h"
#include "description/dxddescription.h"
#include "description/dxdimage.h"
#include "description/dxdtree.h"
#include "rescomp.h"
#include "sandbox.h"
#include "util/kwfile.h"
#include "win/spooler.h"

namespace prthost {

namespace {

const char kUsage[] =
    "usage: prthost describe FILE... -o IMAGE\n"
    "       prthost describe --dump FILE...\n"
    "       prthost describe --printer NAME [--dump]\n"
    "\n"
    "Parses the description files in order into one tree (later files merged into\n"
    "earlier ones) and writes the compiled image to IMAGE, or prints the tree:\n"
    "one entry per line, two blanks of indent per block level. A FILE may be a\n"
    "compiled image.\n"
    "With --printer, loads the printer's description as the driver does (through\n"
    "the compiled cache, parsing only when its files changed) and prints a summary\n"
    "line, or with --dump the entries.\n";

// Usage problems exit with 2; Fail below exits with 1.
int Usage(const std::string& message) {
    std::fprintf(stderr, "prthost describe: %s (see 'prthost describe --help')\n", message.c_str());
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "prthost: %s\n", message.c_str());
    return 1;
}

// A native path as the driver sees it: drive Z: is the native root.
std::u16string ToWindowsPath(const std::string& native) {
    std::error_code ec;
    // If absolute fails, the path is used as given.
    std::filesystem::path p = std::filesystem::absolute(native, ec);
    std::string s = ec ? native : p.lexically_normal().string();
    for (char& c : s)
        if (c == '/') c = '\\';
    // For example "/tmp/./a.dxd" becomes "Z:\tmp\a.dxd": normalised, slashes turned into
    // backslashes, then prefixed.
    return u"Z:" + Kwpf::Utf8ToWide(s);
}

// Keeps each entry on one output line, and doubles backslashes so the escapes cannot be confused
// with text: "a\nb" prints as a\nb.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out.push_back(c);
    }
    return out;
}

void DumpTree(const Kwpf::CDxdTree& tree) {
    // Depth first without recursion: each stack entry is the next node of an open run.
    std::vector<const Kwpf::CParseNode*> stack{tree.GetRoot() ? tree.GetRoot()->GetNext() : nullptr};
    std::string line;
    while (!stack.empty()) {
        const Kwpf::CParseNode* n = stack.back();
        // A null entry means its run has ended; popping it resumes the parent run at its next
        // sibling.
        if (!n) {
            stack.pop_back();
            continue;
        }
        // The entry advances before the children are pushed, so after the children the walk
        // continues with this node's sibling.
        stack.back() = n->GetNext();
        // The stack depth is the block level: the top level has no indent, the level below has two
        // blanks.
        line.assign((stack.size() - 1) * 2, ' ');
        line += n->GetKeyword();
        line += ' ';
        line += Escape(n->GetValue());
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (n->GetFirstChild()) stack.push_back(n->GetFirstChild()->GetNext());
    }
    std::fflush(stdout);
}

// The entries of a loaded description, in the format of DumpTree.
void DumpDescription(const Kwpf::CDeviceDescription_PlugIn_bin& description) {
    const Kwpf::DxdImage* image = description.GetImage();
    if (!image || image->IsEmpty()) return;
    uint32_t count = image->header->nodeCount;
    // Starts at node 1. Siblings are the following indices, and a zero keyword, index 0 or an
    // index past nodeCount ends a run.
    std::vector<uint32_t> stack{1};
    std::string line;
    while (!stack.empty()) {
        uint32_t i = stack.back();
        if (i == 0 || i >= count || image->nodes[i].keywordIndex == 0) {
            stack.pop_back();
            continue;
        }
        // The next sibling is taken to be the next index, and a node's children begin at
        // firstChild.
        stack.back() = i + 1;
        const Kwpf::DxdNode& n = image->nodes[i];
        line.assign((stack.size() - 1) * 2, ' ');
        line += image->GetString(n.keywordIndex);
        line += ' ';
        line += Escape(image->GetString(n.valueIndex));
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (n.firstChild) stack.push_back(n.firstChild);
    }
    std::fflush(stdout);
}

int DescribePrinter(const std::string& printer, bool dump) {
    prt::sandbox::use(prt::sandbox::root());
    std::u16string name = Kwpf::Utf8ToWide(printer);
    HANDLE handle = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(name.data(), &handle, &defaults)) return Fail("no printer '" + printer + "'");
    int rc = 0;
    try {
        // A change in the parse count during GetDescription tells whether the description was
        // parsed or came from the cache.
        unsigned parsedBefore = Kwpf::CDXDSingleton::GetParseCount();
        Kwpf::CDeviceDescription_PlugIn_bin* description = Kwpf::CDXDSingleton::GetInstance()->GetDescription(handle);
        if (dump) {
            DumpDescription(*description);
        } else {
            std::u16string folder;
            description->GetSourceFolder(&folder);
            std::printf("%s: %u entries, file set 0x%08x, %s, from %s\n", printer.c_str(),
                        description->GetImage()->header->nodeCount, description->GetContentHash(),
                        Kwpf::CDXDSingleton::GetParseCount() != parsedBefore ? "parsed" : "cached",
                        Kwpf::WideToUtf8(folder).c_str());
        }
    } catch (const std::invalid_argument& e) {
        // Only std::invalid_argument is caught here, and after it the printer is still closed
        // below.
        rc = Fail(e.what());
    }
    ClosePrinter(handle);
    return rc;
}

}  // namespace

bool compile_model_resources(const std::string& model_dir, std::string* error) {
    DWORD needed = 0;
    WCHAR folder[MAX_PATH] = {};
    // The returned folder is the driver directory of the local machine's environment.
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed)) {
        *error = "cannot find the driver directory";
        return false;
    }
    // Drivers of this kind live in the version folder "3" below it.
    std::string target = prt::map_path(std::u16string(folder) + u"\\3");
    // An empty result means the directory could not be mapped to a native path.
    if (target.empty()) {
        *error = "cannot find the driver directory";
        return false;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(model_dir, ec)) {
        std::string ext = entry.path().extension().string();
        // Lowercased so that ".RC" scripts are also compiled.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!entry.is_regular_file() || ext != ".rc") continue;
        // The output keeps the script's stem: "model.rc" becomes "model.dll" in the target folder.
        std::string out = (std::filesystem::path(target) / entry.path().stem()).string() + ".dll";
        // Stops at the first script that fails; outputs compiled before it stay.
        if (!prt::rescomp::compile(entry.path().string(), out, *error)) return false;
    }
    // A directory that cannot be read makes the loop empty, so the error is checked only
    // afterwards.
    if (ec) {
        *error = "cannot read " + model_dir;
        return false;
    }
    return true;
}

int cmd_describe(int argc, char** argv) {
    bool dump = false;
    std::string output, printer;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--dump") {
            dump = true;
        } else if (a == "--printer") {
            if (i + 1 >= argc) return Usage("--printer needs a printer name");
            printer = argv[++i];
        } else if (a == "-o") {
            if (i + 1 >= argc) return Usage("-o needs a file name");
            output = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (!printer.empty()) {
        // The printer form takes only --dump besides its name.
        if (!files.empty() || !output.empty()) return Usage("--printer takes no files and no -o");
        return DescribePrinter(printer, dump);
    }
    if (files.empty()) return Usage("no description file given");
    // Exactly one of --dump and -o must be given; having both and having neither each get their
    // own message.
    if (dump == !output.empty()) return Usage(dump ? "--dump and -o do not go together" : "-o IMAGE or --dump is needed");

    std::unique_ptr<Kwpf::CDxdTree> tree;
    std::unique_ptr<Kwpf::DxdImage> image;
    try {
        // The first file builds the tree and each later one is merged into it in order.
        tree = std::make_unique<Kwpf::CDxdTree>(ToWindowsPath(files[0]));
        for (size_t i = 1; i < files.size(); ++i) tree->AddFile(ToWindowsPath(files[i]));
        if (dump) {
            DumpTree(*tree);
            return 0;
        }
        image.reset(Kwpf::DxdImage::BuildFromTree(*tree));
    } catch (const std::invalid_argument& e) {
        return Fail(e.what());
    }
    // The output path goes through the same Z: mapping as the inputs.
    if (!image->SaveToFile(ToWindowsPath(output), 0)) return Fail("cannot write " + output);
    return 0;
}

}  // namespace prthost
