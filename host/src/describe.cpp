#include "describe.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "description/dxdimage.h"
#include "description/dxdtree.h"
#include "util/kwfile.h"

namespace prthost {

namespace {

const char kUsage[] =
    "usage: prthost describe FILE... -o IMAGE\n"
    "       prthost describe --dump FILE...\n"
    "\n"
    "Parses the description files in order into one tree (later files merged into\n"
    "earlier ones) and writes the compiled image to IMAGE, or prints the tree:\n"
    "one entry per line, two blanks of indent per block level. A FILE may be a\n"
    "compiled image.\n";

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
    std::filesystem::path p = std::filesystem::absolute(native, ec);
    std::string s = ec ? native : p.lexically_normal().string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return u"Z:" + Kwpf::Utf8ToWide(s);
}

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
        if (!n) {
            stack.pop_back();
            continue;
        }
        stack.back() = n->GetNext();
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

}  // namespace

int cmd_describe(int argc, char** argv) {
    bool dump = false;
    std::string output;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--dump") {
            dump = true;
        } else if (a == "-o") {
            if (i + 1 >= argc) return Usage("-o needs a file name");
            output = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage("unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return Usage("no description file given");
    if (dump == !output.empty()) return Usage(dump ? "--dump and -o do not go together" : "-o IMAGE or --dump is needed");

    std::unique_ptr<Kwpf::CDxdTree> tree;
    std::unique_ptr<Kwpf::DxdImage> image;
    try {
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
    if (!image->SaveToFile(ToWindowsPath(output), 0)) return Fail("cannot write " + output);
    return 0;
}

}  // namespace prthost
