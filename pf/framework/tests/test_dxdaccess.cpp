/*
 * Unit tests for the description query interface, run against a small description text. Before
 * each test the fixture writes the text to a sandbox file, parses it into a tree and builds a
 * binary image, which CDeviceDescription_PlugIn_bin then wraps. The tests cover keyword lookup by
 * occurrence, lookup of named entries, value text and sizes, and cached enumeration lists. They
 * also cover value list splitting, tree navigation, the source folder, the CDXDAccess and
 * CDDAttribute wrappers, and concurrent enumeration. The failure codes follow one pattern: null
 * output or keyword pointers give E_FAIL, while absent entries, empty keywords and bad parent
 * references mostly give E_INVALIDARG.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "description/dxddescription.h"
#include "description/dxdimage.h"
#include "description/dxdtree.h"
#include "dxd_fixture.h"

using namespace Kwpf;

namespace {

// The top level holds two *Constraint: lines and one *ConstraintX: line, so an exact query finds
// two values and a "*Constraint" prefix query finds three. Duplex nests options and a feature,
// which shows that nested features are left out of the feature index.
const char kText[] =
    "*RegSubKey: \"Demo\\Key\"\n"
    "*Constraint: one\n"
    "*Constraint: two\n"
    "*ConstraintX: three\n"
    "*DataType: STR(256)\n"
    "*Feature: Duplex {\n"
    "    *Name: \"2-sided\"\n"
    "    *Option: None { *Name: \"Off\" }\n"
    "    *Option: Long { *Name: \"Long edge\" }\n"
    "    *Feature: Inner { *Name: \"x\" }\n"
    "}\n"
    "*Feature: Color {\n"
    "    *Name: \"Colour\"\n"
    "}\n";

class DxdAccessTest : public dxdtest::SandboxTest {
protected:
    void SetUp() override {
        dxdtest::SandboxTest::SetUp();
        // The tree is built from the path that the sandbox helper returns, so each test starts
        // from a freshly written file.
        CDxdTree tree(dxdtest::WriteSandboxFile("d\\a.dxdb", kText));
        desc_ = std::make_unique<CDeviceDescription_PlugIn_bin>(DxdImage::BuildFromTree(tree));
    }
    // A failed lookup is recorded as a test failure, but the zero reference is still returned, so
    // callers must not assume it is valid.
    DxdNodeRef Feature(const char* name) {
        DxdNodeRef ref{};
        EXPECT_EQ(desc_->FindEntry(nullptr, &ref, "*Feature:", name), 0);
        return ref;
    }
    std::unique_ptr<CDeviceDescription_PlugIn_bin> desc_;
};

TEST_F(DxdAccessTest, FindKeywordOccurrencesAndErrors) {
    DxdNodeRef out{};
    // Occurrences count from zero, so index 1 selects the second *Constraint:, whose value is
    // "two".
    ASSERT_EQ(desc_->FindKeyword(nullptr, &out, "*Constraint:", 1), 0);
    EXPECT_STREQ(desc_->GetNodeValue(&out), "two");
    // Index 77 is a marker that shows a failed lookup leaves the output reference unchanged.
    DxdNodeRef untouched{0, 77};
    EXPECT_EQ(desc_->FindKeyword(nullptr, &untouched, "*Constraint:", 2), E_INVALIDARG);
    EXPECT_EQ(untouched.index, 77u);
    // Matching is exact, not by prefix: *ConstraintX: occurs once, so occurrence 1 is out of
    // range.
    EXPECT_EQ(desc_->FindKeyword(nullptr, &out, "*ConstraintX:", 1), E_INVALIDARG);
    EXPECT_EQ(desc_->FindKeyword(nullptr, nullptr, "*Constraint:", 0), E_FAIL);
    EXPECT_EQ(desc_->FindKeyword(nullptr, &out, nullptr, 0), E_FAIL);
    EXPECT_EQ(desc_->FindKeyword(nullptr, &out, "", 0), E_INVALIDARG);
    // A reference with index 0, or with an index past the image, is rejected as a parent.
    DxdNodeRef zero{};
    EXPECT_EQ(desc_->FindKeyword(&zero, &out, "*Constraint:", 0), E_INVALIDARG);
    DxdNodeRef outside{0, 0xFFFFFF};
    EXPECT_EQ(desc_->FindKeyword(&outside, &out, "*Constraint:", 0), E_INVALIDARG);
}

TEST_F(DxdAccessTest, FindEntryAndFeatureIndex) {
    DxdNodeRef duplex = Feature("Duplex");
    DxdNodeRef out{};
    ASSERT_EQ(desc_->FindEntry(&duplex, &out, "*Option:", "Long"), 0);
    EXPECT_STREQ(desc_->GetNodeValue(&out), "Long");
    EXPECT_EQ(desc_->FindEntry(&duplex, &out, "*Option:", "Short"), E_INVALIDARG);
    // A missing top-level feature gives E_FAIL, while a missing option under a valid parent gives
    // E_INVALIDARG.
    EXPECT_EQ(desc_->FindEntry(nullptr, &out, "*Feature:", "Missing"), E_FAIL);
    // Features inside a block are not in the index, whatever the parent.
    EXPECT_EQ(desc_->FindEntry(&duplex, &out, "*Feature:", "Inner"), E_FAIL);
    EXPECT_EQ(desc_->FindEntry(nullptr, &out, "", "x"), E_INVALIDARG);
    EXPECT_EQ(desc_->FindEntry(nullptr, &out, "*Constraint:", nullptr), E_FAIL);
    EXPECT_EQ(desc_->FindEntry(nullptr, nullptr, "*Constraint:", "one"), E_FAIL);
}

TEST_F(DxdAccessTest, KeywordValueAndSizes) {
    const char* text = nullptr;
    DWORD size = 0;
    // The value comes back without its quotes. Demo\Key is 8 characters, so the reported size of 9
    // includes the terminator.
    ASSERT_EQ(desc_->GetKeywordValue(nullptr, &text, &size, "*RegSubKey:", 0), 0);
    EXPECT_STREQ(text, "Demo\\Key");
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(desc_->GetKeywordValue(nullptr, nullptr, &size, "*RegSubKey:", 0), E_INVALIDARG);
    EXPECT_EQ(desc_->GetKeywordValue(nullptr, &text, &size, "", 0), E_INVALIDARG);
    EXPECT_EQ(desc_->GetKeywordValue(nullptr, &text, &size, "*Nothing:", 0), E_INVALIDARG);
    // With a null node the call succeeds but writes nothing, so both sentinel outputs keep their
    // values.
    const char* kept = "kept";
    size = 5;
    EXPECT_EQ(desc_->GetNodeValueSize(nullptr, &kept, &size), 0);
    EXPECT_STREQ(kept, "kept");
    EXPECT_EQ(size, 5u);
}

TEST_F(DxdAccessTest, EnumKeywordValuesIsCachedAndPrefixed) {
    const char* const* a = nullptr;
    const char* const* b = nullptr;
    DWORD count = 0;
    // The returned array is null-terminated after count entries, so a[2] is nullptr.
    ASSERT_EQ(desc_->EnumKeywordValues(nullptr, &a, &count, "*Constraint:", false), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(a[0], "one");
    EXPECT_STREQ(a[1], "two");
    EXPECT_EQ(a[2], nullptr);
    // A repeated identical query returns the same array pointer, which means the list is cached
    // per query.
    ASSERT_EQ(desc_->EnumKeywordValues(nullptr, &b, &count, "*Constraint:", false), 0);
    EXPECT_EQ(a, b);
    // In prefix mode "*Constraint" also matches *ConstraintX:, which gives three values in a list
    // separate from the exact-match one.
    ASSERT_EQ(desc_->EnumKeywordValues(nullptr, &b, &count, "*Constraint", true), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_NE(a, b);
    // A query with no match still succeeds with a non-null, empty, terminated list.
    ASSERT_EQ(desc_->EnumKeywordValues(nullptr, &b, &count, "*Nothing:", false), 0);
    EXPECT_EQ(count, 0u);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], nullptr);
    EXPECT_EQ(desc_->EnumKeywordValues(nullptr, &b, &count, nullptr, false), E_FAIL);
    ASSERT_EQ(desc_->EnumKeywordValues(nullptr, &b, &count, "", true), 0);
    EXPECT_EQ(count, 0u);
    DxdNodeRef zero{};
    // Unlike FindKeyword, a zero parent here yields an empty list instead of an error.
    ASSERT_EQ(desc_->EnumKeywordValues(&zero, &b, &count, "*Constraint:", false), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(b[0], nullptr);
}

// Splitting breaks values at parentheses and commas and trims spaces. An empty piece between two
// commas comes out as a lone "," piece, and a fully parenthesised text yields the whole text
// before its inner part.
TEST_F(DxdAccessTest, SplitValueList) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"STR(256)", {"STR", "256"}},
        {" STR ( 256 )", {"STR", "256"}},
        {"DWORD", {"DWORD"}},
        {"a,,b", {"a", ",", "b"}},
        {"(x)", {"(x)", "x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> pieces;
        EXPECT_TRUE(desc_->SplitValueList(c.text, &pieces));
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
    std::vector<std::string> none;
    EXPECT_FALSE(desc_->SplitValueList(nullptr, &none));
}

TEST_F(DxdAccessTest, RootChildrenAndFolder) {
    DxdNodeRef root{}, child{};
    // The root and the first top-level child both have index 1: GetFirstChild with a null parent
    // returns the *RegSubKey: line.
    desc_->GetRoot(&root);
    EXPECT_EQ(root.index, 1u);
    EXPECT_TRUE(desc_->GetFirstChild(nullptr, &child));
    EXPECT_EQ(child.index, 1u);
    EXPECT_FALSE(desc_->GetFirstChild(&root, &child));  // *RegSubKey: has no block
    DxdNodeRef duplex = Feature("Duplex");
    ASSERT_TRUE(desc_->GetFirstChild(&duplex, &child));
    EXPECT_STREQ(desc_->GetNodeKeyword(child.index), "*Name:");
    DxdNodeRef zero{};
    EXPECT_FALSE(desc_->GetFirstChild(&zero, &child));

    std::u16string folder;
    // The folder keeps everything up to and including the last backslash. A path with no backslash
    // leaves the previously stored folder in place.
    desc_->SetSourceFolder(u"C:\\drv\\x\\a.dxdb");
    desc_->GetSourceFolder(&folder);
    EXPECT_EQ(folder, u"C:\\drv\\x\\");
    desc_->SetSourceFolder(u"plain.dxdb");
    desc_->GetSourceFolder(&folder);
    EXPECT_EQ(folder, u"C:\\drv\\x\\");
}

TEST_F(DxdAccessTest, TypedAccessor) {
    // CDXDAccess borrows the raw description pointer, so desc_ must outlive it.
    CDXDAccess access(desc_.get());
    std::vector<std::string> values;
    EXPECT_TRUE(access.GetValues(nullptr, "*Feature:", &values, false));
    // Only the two top-level features are returned, in file order; the nested Inner feature is
    // not.
    EXPECT_EQ(values, (std::vector<std::string>{"Duplex", "Color"}));
    std::vector<DxdNodeRef> refs;
    EXPECT_EQ(access.FindAllEntries(nullptr, "*Feature:", &refs), 2);
    ASSERT_EQ(refs.size(), 2u);
    // EntryNameLess compares entry names, so Color (refs[1]) sorts before Duplex (refs[0]).
    EXPECT_TRUE(EntryNameLess(desc_.get(), refs[1], refs[0]));  // "Color" < "Duplex"
    EXPECT_FALSE(EntryNameLess(desc_.get(), refs[0], refs[1]));
    std::string text;
    EXPECT_TRUE(access.GetKeywordText(&refs[0], "*Name:", 0, &text));
    EXPECT_EQ(text, "2-sided");
    EXPECT_FALSE(access.GetKeywordText(&refs[0], "*Missing:", 0, &text));
    std::list<std::string> names;
    EXPECT_TRUE(access.GetValuesList(&refs[0], "*Option:", &names, false));
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(DxdAccessTest, CursorNeedsBindingAndFollowsChildren) {
    // Default-constructed cursors are unbound, so every query on them fails with E_FAIL.
    CDDAttribute unbound, child;
    std::string text;
    EXPECT_EQ(unbound.GetValue("*Name:", &text), E_FAIL);
    EXPECT_EQ(unbound.GetChild("*Option:", &child), E_FAIL);
    CDDAttribute feature(desc_.get(), Feature("Duplex"));
    EXPECT_EQ(feature.GetValue(nullptr, &text), E_FAIL);
    // GetChild binds child to the first *Option: under Duplex, which is None, whose *Name: is
    // "Off".
    ASSERT_EQ(feature.GetChild("*Option:", &child), 0);
    ASSERT_EQ(child.GetValue("*Name:", &text), 0);
    EXPECT_EQ(text, "Off");
    EXPECT_EQ(feature.GetChild("*Missing:", &child), E_INVALIDARG);
}

// Eight threads each run the same enumeration 200 times, and every thread must end up with one
// shared cached list pointer.
TEST_F(DxdAccessTest, ConcurrentQueriesShareOneList) {
    std::vector<const char* const*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            DWORD count = 0;
            for (int i = 0; i < 200; ++i) desc_->EnumKeywordValues(nullptr, &seen[t], &count, "*Constraint:", false);
        });
    for (auto& th : threads) th.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
