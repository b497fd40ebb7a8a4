/*
 * Tests the compiled binary image of a description. Text is parsed into a CDxdTree and compiled by
 * DxdImage::BuildFromTree, and the tests then read the header, node table and sorted string table
 * directly. Saved images go through SaveToFile and LoadFromFile. A table of single-field damages
 * checks that every broken file loads as the empty image instead of failing. Other cases cover the
 * text hash, the limit of 65535 texts, and nesting deep enough that recursion would run out of
 * stack.
 */
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "description/dxdimage.h"
#include "dxd_fixture.h"

using dxdtest::Dump;
using dxdtest::ReadSandboxFile;
using dxdtest::WriteSandboxFile;
using Kwpf::CDxdTree;
using Kwpf::DxdImage;

namespace {

class DxdImageTest : public dxdtest::SandboxTest {
protected:
    // Writes the text to a sandbox source file, parses it and compiles it. The tree is destroyed
    // on return, yet every test keeps using the returned image.
    std::unique_ptr<DxdImage> Build(const std::string& text) {
        CDxdTree tree(WriteSandboxFile("dxd\\src.dxdb", text));
        return std::unique_ptr<DxdImage>(DxdImage::BuildFromTree(tree));
    }
    std::string Text(const DxdImage& image, uint32_t index) { return image.GetString(index); }
};

TEST_F(DxdImageTest, BlockLayoutIsBreadthFirst) {
    // Nodes come out in runs. The top level is at 1..2: the feature, then a terminator with
    // keyword index 0. The feature's children are at 3..5, after the run that holds their owner.
    // Node 0's child field here holds 6, the node count.
    auto image = Build("*Feature: A {\n*Name: a\n*Order: 1\n}\n");
    ASSERT_EQ(image->header->nodeCount, 6u);
    const Kwpf::DxdNode* n = image->nodes;
    EXPECT_EQ(n[0].firstChild, 6u);
    EXPECT_EQ(Text(*image, n[1].keywordIndex), "*Feature:");
    EXPECT_EQ(n[1].firstChild, 3u);
    EXPECT_EQ(n[2].keywordIndex, 0u);
    EXPECT_EQ(Text(*image, n[3].keywordIndex), "*Name:");
    EXPECT_EQ(Text(*image, n[4].valueIndex), "1");
    EXPECT_EQ(n[5].keywordIndex, 0u);
    // The keyword hash is stored ready-made: DxdTextHash over the six bytes of "*Name:".
    EXPECT_EQ(n[3].keywordHash, Kwpf::DxdTextHash("*Name:", 6));
}

TEST_F(DxdImageTest, StringsSortByteWise) {
    // "value" occurs twice but is stored once. That gives four entries: the reserved index 0, two
    // keywords and one value.
    auto image = Build("*Zeta: value\n*Alpha: value\n");
    EXPECT_EQ(image->header->stringCount, 4u);
    // Entry 0 of the offset table holds the string count, 4, rather than an offset.
    EXPECT_EQ(image->offsets[0], 4u);
    EXPECT_EQ(Text(*image, 1), "*Alpha:");
    EXPECT_EQ(Text(*image, 2), "*Zeta:");
    EXPECT_EQ(Text(*image, 3), "value");
    // Nodes keep source order while strings are sorted, so node 1 is *Zeta: with keyword index 2.
    EXPECT_EQ(image->nodes[1].valueIndex, 3u);
    EXPECT_EQ(image->nodes[1].keywordIndex, 2u);
    // A prefix sorts first, and bytes from 0x80 after ASCII.
    auto other = Build("*K: ab\n*L: a\n*M: \"\xC3\xA9\"\n");
    // '*' (0x2A) sorts before letters, so the three keywords take indices 1 to 3 and the values
    // start at 4.
    EXPECT_EQ(Text(*other, 4), "a");
    EXPECT_EQ(Text(*other, 5), "ab");
    EXPECT_EQ(Text(*other, 6), "\xC3\xA9");
}

TEST_F(DxdImageTest, HashTakesBytesAsSigned) {
    // The hash starts at 0 and, for each byte, multiplies by 137 and adds the byte: "ab" gives 97
    // * 137 + 98 = 13387.
    EXPECT_EQ(Kwpf::DxdTextHash("ab", 2), 97 * 137 + 98);
    // 0x80 read as a signed char is -128, and the expected 0xFF80 is -128 kept to 16 bits.
    EXPECT_EQ(Kwpf::DxdTextHash("\x80", 1), 0xFF80);
    EXPECT_EQ(Kwpf::DxdTextHash("", 0), 0);
}

TEST_F(DxdImageTest, EmptyTreeHasTwoNodes) {
    auto image = Build("");
    // Even empty text gets the root node, a terminator ending the empty top-level run, and the
    // reserved string entry.
    EXPECT_EQ(image->header->nodeCount, 2u);
    EXPECT_EQ(image->header->stringCount, 1u);
    // The total is 44 bytes of header, two nodes of 12 bytes each (the step Node() uses below) and
    // 4 more bytes.
    EXPECT_EQ(image->header->totalSize, 44u + 24u + 4u);
}

TEST_F(DxdImageTest, SaveMarksTheImageAndKeepsTheFileTime) {
    auto image = Build("*Name: x\n");
    // A freshly built image carries magic "BDXD" and file-set hash 0. SaveToFile writes "CDXD" at
    // byte 4 and its hash argument at byte 8.
    EXPECT_EQ(std::memcmp(image->header->magic, "BDXD", 4), 0);
    EXPECT_EQ(image->header->fileSetHash, 0u);
    std::u16string path = WriteSandboxFile("dxd\\cache.dxdc", "old");
    auto native = prt::sandbox::native_path("fs/c/dxd/cache.dxdc");
    // Moving the file time 48 hours back lets the check below tell a kept time from a fresh stamp.
    auto old = std::filesystem::last_write_time(native) - std::chrono::hours(48);
    std::filesystem::last_write_time(native, old);
    ASSERT_TRUE(image->SaveToFile(path, 0x12345678u));
    std::string bytes = ReadSandboxFile("dxd\\cache.dxdc");
    // The file held "old" before the save, and it must now be exactly totalSize bytes long.
    ASSERT_EQ(bytes.size(), image->header->totalSize);
    EXPECT_EQ(bytes.substr(4, 4), "CDXD");
    uint32_t hash = 0;
    std::memcpy(&hash, bytes.data() + 8, 4);
    EXPECT_EQ(hash, 0x12345678u);
    // File times keep 100 ns steps.
    auto kept = std::filesystem::last_write_time(native);
    EXPECT_LT(std::chrono::abs(kept - old), std::chrono::microseconds(1));
    // LoadFromFile accepts the "CDXD" file just written and reports the hash that was given to
    // SaveToFile.
    std::unique_ptr<DxdImage> loaded(DxdImage::LoadFromFile(path));
    ASSERT_FALSE(loaded->IsEmpty());
    EXPECT_EQ(loaded->header->fileSetHash, 0x12345678u);
    EXPECT_EQ(std::string(loaded->GetString(loaded->nodes[1].valueIndex)), "x");
}

TEST_F(DxdImageTest, TooManyTextsFailToCompile) {
    // Features of up to 256 entries with distinct values: "*Feature:", the feature names, 256
    // keywords and the values; 65024 values make 65535 texts, one value more makes 65537.
    auto build = [&](int values) {
        std::string text;
        int made = 0;
        // The loops stop after the requested number of values. For 65024 values that is 254 full
        // features of 256 entries.
        for (int f = 0; f < 256 && made < values; ++f) {
            text += "*Feature: f" + std::to_string(f) + " {\n";
            for (int k = 0; k < 256 && made < values; ++k, ++made)
                text += "*k" + std::to_string(k) + ": v" + std::to_string(made) + "\n";
            text += "}\n";
        }
        return text;
    };
    // One text past the limit makes compiling throw std::invalid_argument. Node string indices are
    // 16-bit, as Put16 writes them below.
    EXPECT_THROW(Build(build(65025)), std::invalid_argument);
    auto image = Build(build(65024));
    // 65535 texts plus the reserved entry 0 give 65536 string entries, and such an image still
    // saves and loads.
    EXPECT_EQ(image->header->stringCount, 65536u);
    ASSERT_TRUE(image->SaveToFile(u"C:\\dxd\\big.dxdc", 1));
    std::unique_ptr<DxdImage> loaded(DxdImage::LoadFromFile(u"C:\\dxd\\big.dxdc"));
    EXPECT_FALSE(loaded->IsEmpty());
}

TEST_F(DxdImageTest, EmptyImage) {
    // A default-constructed image is the empty image: header only (44 bytes), no nodes, and
    // file-set hash 0xFFFFFFFF.
    DxdImage empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.header->fileSetHash, 0xFFFFFFFFu);
    EXPECT_EQ(empty.header->totalSize, 44u);
    EXPECT_EQ(empty.header->nodeCount, 0u);
    // GetString on an index the empty image lacks returns an empty string.
    EXPECT_STREQ(empty.GetString(1), "");
}

// Damage done to a saved image of a feature with an option (nodes: 0, 1 A, 2 Tab, 3 end,
// 4 Name, 5 Option, 6 end, 7 Name, 8 end; ten string entries).
struct Damage {
    // Printed when a case fails.
    const char* name;
    // Edits the saved bytes in place.
    std::function<void(std::string&)> apply;
};

// Writes in host byte order at byte offset at. Header fields used below sit at 12 (version,
// 16-bit), 14 (header size, 16-bit), 16 (total size) and 20 (node count).
void Put16(std::string& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
// Nodes follow the 44-byte header at 12 bytes each. Within a node, byte 0 is the keyword index,
// byte 2 the value index (both 16-bit) and byte 8 the first child.
size_t Node(int i) { return 44 + 12 * static_cast<size_t>(i); }
// The offset table starts right after the nine nodes, and its first entry holds the string count.
const size_t kStrings = 44 + 12 * 9;

// Node 8 ends the option's run, so setting its keyword and value to 1 leaves that run
// unterminated. Pointing node 5 at 1, or node 4 at 7, makes a run reachable from a second place.
const Damage kDamages[] = {
    {"cut by one byte", [](std::string& b) { b.pop_back(); }},
    {"one byte more", [](std::string& b) { b.push_back('\0'); }},
    {"total size differs", [](std::string& b) { Put32(b, 16, static_cast<uint32_t>(b.size()) + 1); }},
    {"bad magic", [](std::string& b) { b[4] = 'X'; }},
    {"bad version", [](std::string& b) { Put16(b, 12, 2); }},
    {"header size", [](std::string& b) { Put16(b, 14, 40); }},
    {"node count", [](std::string& b) { Put32(b, 20, 8); }},
    {"node 0 child", [](std::string& b) { Put32(b, Node(0) + 8, 8); }},
    {"string count entry", [](std::string& b) { Put32(b, kStrings, 9); }},
    {"keyword index past the strings", [](std::string& b) { Put16(b, Node(1), 10); }},
    {"value index past the strings", [](std::string& b) { Put16(b, Node(4) + 2, 200); }},
    {"entry without value", [](std::string& b) { Put16(b, Node(4) + 2, 0); }},
    {"string offset outside the pool", [](std::string& b) { Put32(b, kStrings + 4, 5000); }},
    {"last string without its zero", [](std::string& b) { b.back() = 'x'; }},
    {"child past the node table", [](std::string& b) { Put32(b, Node(1) + 8, 9); }},
    {"child run without terminator", [](std::string& b) { Put16(b, Node(8), 1); Put16(b, Node(8) + 2, 1); }},
    {"child run loops to itself", [](std::string& b) { Put32(b, Node(7) + 8, 7); }},
    {"child is the top level", [](std::string& b) { Put32(b, Node(5) + 8, 1); }},
    {"two owners of one run", [](std::string& b) { Put32(b, Node(4) + 8, 7); }},
};

class DxdImageDamageTest : public DxdImageTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DxdImageDamageTest, LoadsAsEmptyImage) {
    // This source yields the nine-node, ten-string layout the damage offsets assume, and the
    // asserts confirm it first.
    auto image = Build("*Feature: A {\n*Name: a\n*Option: X {\n*Name: x\n}\n}\n*Tab: t\n");
    ASSERT_EQ(image->header->nodeCount, 9u);
    ASSERT_EQ(image->header->stringCount, 10u);
    ASSERT_TRUE(image->SaveToFile(u"C:\\dxd\\good.dxdc", 7));
    std::string bytes = ReadSandboxFile("dxd\\good.dxdc");
    {
        // The undamaged file must load, so each failure comes only from the one change its case
        // makes.
        std::unique_ptr<DxdImage> good(DxdImage::LoadFromFile(u"C:\\dxd\\good.dxdc"));
        ASSERT_FALSE(good->IsEmpty());
    }
    GetParam().apply(bytes);
    std::u16string path = WriteSandboxFile("dxd\\bad.dxdc", bytes);
    std::unique_ptr<DxdImage> bad(DxdImage::LoadFromFile(path));
    // A rejected file gives the same image a default constructor makes: hash 0xFFFFFFFF and a
    // 44-byte header only.
    EXPECT_TRUE(bad->IsEmpty()) << GetParam().name;
    EXPECT_EQ(bad->header->fileSetHash, 0xFFFFFFFFu);
    EXPECT_EQ(bad->header->totalSize, 44u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DxdImageDamageTest, ::testing::ValuesIn(kDamages));

TEST_F(DxdImageTest, MissingOrShortFileLoadsAsEmptyImage) {
    std::unique_ptr<DxdImage> missing(DxdImage::LoadFromFile(u"C:\\dxd\\none.dxdc"));
    EXPECT_TRUE(missing->IsEmpty());
    // Forty-four zero bytes are no longer than the header, so they load as empty too.
    std::unique_ptr<DxdImage> shortFile(DxdImage::LoadFromFile(WriteSandboxFile("dxd\\s.dxdc", std::string(44, '\0'))));
    EXPECT_TRUE(shortFile->IsEmpty());
}

TEST_F(DxdImageTest, DeepNestingNeedsNoDeepStack) {
    const int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "*Feature: f {\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    auto image = Build(text);
    // Each level adds a feature node and the terminator of its own run. The root and the top-level
    // terminator add 2, giving 400002.
    EXPECT_EQ(image->header->nodeCount, 2u * depth + 2);
    ASSERT_TRUE(image->SaveToFile(u"C:\\dxd\\deep.dxdc", 0));
    std::unique_ptr<DxdImage> loaded(DxdImage::LoadFromFile(u"C:\\dxd\\deep.dxdc"));
    ASSERT_FALSE(loaded->IsEmpty());
    CDxdTree tree(WriteSandboxFile("dxd\\none.dxdb", ""));
    // AddImage merges all 200000 levels into the tree and leaves its depth at 0.
    tree.AddImage(*loaded, 1);
    EXPECT_EQ(tree.GetDepth(), 0);
}

}  // namespace
