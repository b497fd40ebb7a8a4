/*
 * Tests how description text is parsed into a CDxdTree: quoting, comments, braces, #DEFINE,
 * includes, and merging of entries repeated later or in later files. Most cases parse one file and
 * compare the Dump output, which prints keyword and value per line with two more spaces of indent
 * for each block level. Others add a second file with AddFile or check the exact
 * std::invalid_argument message of a failing parse. One adds a compiled image file.
 */
#include <stdexcept>

#include "description/dxdimage.h"
#include "dxd_fixture.h"

using dxdtest::Dump;
using dxdtest::WriteSandboxFile;
using Kwpf::CDxdTree;

namespace {

class DxdTreeTest : public dxdtest::SandboxTest {
protected:
    // After a whole file has been parsed, the tree must report depth 0.
    std::string Parse(const std::string& text) {
        CDxdTree tree(WriteSandboxFile("dxd\\one.dxdb", text));
        EXPECT_EQ(tree.GetDepth(), 0);
        return Dump(tree);
    }
    // The second file is added with AddFile after the first, and its entries merge into the same
    // tree.
    std::string ParseTwo(const std::string& first, const std::string& second) {
        CDxdTree tree(WriteSandboxFile("dxd\\a.dxdb", first));
        tree.AddFile(WriteSandboxFile("dxd\\b.dxdt", second));
        return Dump(tree);
    }
    // Returns the what() text of the std::invalid_argument thrown while constructing, or "(no
    // error)" if parsing succeeds.
    std::string ErrorOf(const std::string& text) {
        try {
            CDxdTree tree(WriteSandboxFile("dxd\\bad.dxdb", text));
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "(no error)";
    }
};

struct ScanCase {
    const char* name;
    const char* text;
    const char* dump;
};

// A tail "//" comment ends at its line only with CR LF; with a bare LF the next line is lost too.
// A CR LF inside quotes is kept and dumped escaped. An unmatched quote takes the rest of the file.
const ScanCase kScanCases[] = {
    {"quoted value keeps its blank", "*Name: \"Demo Color MFP\"\n", "*Name: Demo Color MFP\n"},
    {"unquoted value keeps its first word", "*Name: Demo Color MFP\n", "*Name: Demo\n"},
    {"parenthesised list loses its blanks", "*Constraint: Dup(Staple, Booklet , On)\n",
     "*Constraint: Dup(Staple,Booklet,On)\n"},
    {"brace lines on one line", "*Feature: Duplex {\n*Name: Two }\n*Order: 1\n",
     "*Feature: Duplex\n  *Name: Two\n*Order: 1\n"},
    {"brace right after a value", "*Feature: A{\n*Name: x}*Order: 2\n", "*Feature: A\n  *Name: x\n*Order: 2\n"},
    {"comments with CR LF", "*% head comment\r\n*Name: a\r\n*Model: b // tail\r\n*Other: c\r\n",
     "*Name: a\n*Model: b\n*Other: c\n"},
    {"whole-line comments with bare LF", "*% head comment\n*Name: a\n// another\n*Other: c\n",
     "*Name: a\n*Other: c\n"},
    {"trailing comment with bare LF swallows the next line", "*Model: b // tail\n*Other: c\n*Last: d\n",
     "*Model: b\n*Last: d\n"},
    {"quoted value over two lines", "*Text: \"line one\r\nline two\"\r\n*After: x\r\n",
     "*Text: line one\\r\\nline two\n*After: x\n"},
    {"lines of unknown form are ignored", "just words\n\"quoted\"\n*Key:\n", "*Key: \n"},
    {"star and slash alone are not comments", "*Path: a/b*c\n", "*Path: a/b*c\n"},
    {"bytes from 0x80 are ordinary", "*Name: \"\xC3\xA9t\xC3\xA9\"\n", "*Name: \xC3\xA9t\xC3\xA9\n"},
    {"unmatched quote runs to the end", "*Name: \"open\n*Next: x\n", "*Name: open\\n*Next: x\\n\n"},
    {"three *Tab: values one two one", "*Tab: one\n*Tab: two\n*Tab: one\n", "*Tab: one\n*Tab: two\n"},
    {"repeated repeatable pair loses its old block", "*Tab: one {\n*Item: a\n}\n*Tab: two\n*Tab: one {\n*Item: b\n}\n",
     "*Tab: one\n  *Item: b\n*Tab: two\n"},
    {"later plain value overrides", "*DefaultOption: A4\n*DefaultOption: Letter\n", "*DefaultOption: Letter\n"},
    {"named blocks merge entry by entry",
     "*Feature: Dup {\n*Name: a\n*Order: 1\n}\n*Feature: Dup {\n*Name: b\n*Extra: c\n}\n",
     "*Feature: Dup\n  *Name: b\n  *Order: 1\n  *Extra: c\n"},
    {"a feature with a new value is a new entry", "*Feature: A\n*Feature: B\n", "*Feature: A\n*Feature: B\n"},
    {"defines expand whole pieces only",
     "#DEFINE MODEL Demo\n#define MODEL Other\n*Name: MODEL.Color\n*Also: MODELx.Color\n*Plain: MODEL\n",
     "*Name: Demo.Color\n*Also: MODELx.Color\n*Plain: Demo\n"},
    {"a brace at the end of the file is kept", "*Feature: A {\n*Name: x}", "*Feature: A\n  *Name: x\n"},
};

class DxdScanTest : public DxdTreeTest, public ::testing::WithParamInterface<ScanCase> {};

// A repeated keyword and value pair keeps its first place but takes the later block. A later plain
// value replaces the earlier one. Same-named blocks merge entry by entry, and a later #define does
// not replace the first.
TEST_P(DxdScanTest, Dump) { EXPECT_EQ(Parse(GetParam().text), GetParam().dump) << GetParam().name; }

INSTANTIATE_TEST_SUITE_P(Cases, DxdScanTest, ::testing::ValuesIn(kScanCases));

TEST_F(DxdTreeTest, DefaultOptionOverriddenByLaterFile) {
    // A plain value set again in a later file replaces the earlier one in its old place.
    EXPECT_EQ(ParseTwo("*DefaultOption: A4\n*Name: x\n", "*DefaultOption: Letter\n"),
              "*DefaultOption: Letter\n*Name: x\n");
}

TEST_F(DxdTreeTest, FeatureMergedAcrossTwoFiles) {
    // Blocks with the same keyword and value merge across files. The later *DefaultOption: Long
    // replaces Off, and the new option follows the old one.
    EXPECT_EQ(ParseTwo("*Feature: Duplex {\n*Name: \"Two sided\"\n*DefaultOption: Off\n*Option: Off {\n*Name: No\n}\n}\n",
                       "*Feature: Duplex {\n*DefaultOption: Long\n*Option: Long {\n*Name: Yes\n}\n}\n"),
              "*Feature: Duplex\n  *Name: Two sided\n  *DefaultOption: Long\n  *Option: Off\n    *Name: No\n"
              "  *Option: Long\n    *Name: Yes\n");
}

TEST_F(DxdTreeTest, DefinesHoldForOneTopLevelFile) {
    // A #DEFINE lasts only for the top-level file that made it, so the second file sees X
    // unexpanded.
    EXPECT_EQ(ParseTwo("#DEFINE X first\n*A: X\n", "*B: X\n"), "*A: first\n*B: X\n");
}

TEST_F(DxdTreeTest, IncludesAreRelativeToTheIncludingFile) {
    WriteSandboxFile("model\\include\\common.dxdi", "*Common: yes\n#INCLUDE deeper.dxdi\n");
    WriteSandboxFile("model\\include\\deeper.dxdi", "*Deeper: yes\n");
    // Include paths are taken relative to the including file, so deeper.dxdi is found in include\.
    // Included entries take the include's place.
    CDxdTree tree(WriteSandboxFile("model\\main.dxdb", "*First: 1\n#include include\\common.dxdi\n*Last: 2\n"));
    EXPECT_EQ(Dump(tree), "*First: 1\n*Common: yes\n*Deeper: yes\n*Last: 2\n");
    // "*INCLUDE:" in any case is an include too.
    WriteSandboxFile("model\\block.dxdi", "*Name: inside\n");
    // The *include: form resolves relative to more.dxdt, the file that contains it.
    tree.AddFile(WriteSandboxFile("model\\more.dxdt", "*include: block.dxdi\n"));
    EXPECT_EQ(Dump(tree), "*First: 1\n*Common: yes\n*Deeper: yes\n*Last: 2\n*Name: inside\n");
}

TEST_F(DxdTreeTest, Errors) {
    EXPECT_EQ(ErrorOf("*Name: a\n}\n"), "too many close braces");
    EXPECT_EQ(ErrorOf("*Feature: A {\n*Name: a\n"), "lack of close brace");
    // The missing file's path is built from the including file's folder.
    EXPECT_EQ(ErrorOf("#INCLUDE missing.dxdi\n"), "C:\\dxd\\missing.dxdi is not found");
    // An include written inside a block fails when the included file ends.
    WriteSandboxFile("dxd\\open.dxdi", "*Feature: B {\n");
    // The brace left open in open.dxdi must close within that file; the brace in the including
    // file does not count.
    EXPECT_EQ(ErrorOf("#INCLUDE open.dxdi\n}\n"), "lack of close brace");
    try {
        CDxdTree tree(u"C:\\nowhere\\x.dxdb");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "C:\\nowhere\\x.dxdb is not found");
    }
}

TEST_F(DxdTreeTest, IncludeLoopsFailInsteadOfRecursing) {
    // A file including itself is reported by its full path instead of recursing.
    EXPECT_EQ(ErrorOf("*A: 1\n#INCLUDE bad.dxdb\n"), "C:\\dxd\\bad.dxdb is included recursively");
    WriteSandboxFile("dxd\\x.dxdi", "#INCLUDE ..\\dxd\\Y.DXDI\n");
    WriteSandboxFile("dxd\\y.dxdi", "#INCLUDE .\\x.dxdi\n");
    // The loop is found even though Y.DXDI differs in case and the paths pass through .. and .;
    // the message keeps the path as written, joined to the folder.
    EXPECT_EQ(ErrorOf("#INCLUDE x.dxdi\n"), "C:\\dxd\\..\\dxd\\.\\x.dxdi is included recursively");
    // The same file included twice one after the other is no loop.
    WriteSandboxFile("dxd\\leaf.dxdi", "*Leaf: x\n");
    // Including one file twice in a row is no loop, and its second *Leaf: x merges into the first.
    EXPECT_EQ(Parse("#INCLUDE leaf.dxdi\n#INCLUDE leaf.dxdi\n"), "*Leaf: x\n");
}

TEST_F(DxdTreeTest, CompiledImageAddsItsEntries) {
    std::unique_ptr<Kwpf::DxdImage> image;
    {
        CDxdTree tree(WriteSandboxFile("dxd\\src.dxdb", "*Feature: A {\n*Name: a\n*Option: X {\n*Name: x\n}\n}\n*Tab: t\n"));
        // The source tree is destroyed before the image is saved.
        image.reset(Kwpf::DxdImage::BuildFromTree(tree));
    }
    ASSERT_TRUE(image->SaveToFile(u"C:\\dxd\\img.dxdc", 0));
    CDxdTree tree(WriteSandboxFile("dxd\\first.dxdb", "*Feature: A {\n*Order: 1\n}\n"));
    // A compiled image file is added like a text file. Its entries merge into the existing
    // *Feature: A after its *Order:.
    tree.AddFile(u"C:\\dxd\\img.dxdc");
    EXPECT_EQ(Dump(tree), "*Feature: A\n  *Order: 1\n  *Name: a\n  *Option: X\n    *Name: x\n*Tab: t\n");
    EXPECT_EQ(tree.GetDepth(), 0);
}

TEST_F(DxdTreeTest, DamagedImageAddsNothing) {
    std::string bytes(60, '\0');  // first word 0 and longer than a header: read as an image
    CDxdTree tree(WriteSandboxFile("dxd\\first.dxdb", "*A: 1\n"));
    // The zero-filled file is read as an image, fails its checks and adds nothing, without
    // throwing.
    tree.AddFile(WriteSandboxFile("dxd\\broken.dxdc", bytes));
    EXPECT_EQ(Dump(tree), "*A: 1\n");
}

}  // namespace
