/*
 * Turns a parsed description tree into a flat image and validates images read back as bytes.
 * BuildFromTree counts nodes, gathers every keyword and value into a sorted, deduplicated string
 * pool, then writes nodes breadth first. Each run of siblings is contiguous and ends with a
 * terminator whose keyword index is 0. The image is header, node table, 32-bit offset table and
 * pool, each section starting where the previous one ends. LoadFromBytes checks those equations,
 * every string and link, and that the runs form a tree, and answers anything else with an empty
 * image.
 */
#include "description/dxdimage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "description/dxdtree.h"

namespace Kwpf {

// Header fields and tables are used straight from the bytes, so the host must share the file's
// little-endian layout.
static_assert(std::endian::native == std::endian::little, "the image is read in place");

// Multiplies by 137 and adds each byte as a signed char, keeping the low 16 bits: "AB" gives 65 *
// 137 + 66 = 8971.
uint16_t DxdTextHash(const char* text, size_t length) {
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) h = h * 137u + static_cast<uint32_t>(static_cast<int8_t>(text[i]));
    return static_cast<uint16_t>(h);
}

DxdImage::DxdImage() : header(&ownHeader_), nodes(nullptr), offsets(nullptr), pool(nullptr) {
    ownHeader_.fileSetHash = 0xFFFFFFFFu;
    ownHeader_.totalSize = kDxdHeaderSize;
}

DxdImage::~DxdImage() = default;

// Index 0 is the entry terminators use, so it, an index past the table and an image without tables
// all read as the empty string.
const char* DxdImage::GetString(uint32_t index) const {
    if (!offsets || index == 0 || index >= header->stringCount) return "";
    return pool + offsets[index];
}

namespace {

// One run of the tree to be written: the index of the node that owns it and its first entry.
struct PendingRun {
    uint32_t owner;
    const CParseNode* first;
};

using TextList = std::vector<std::string_view>;

// Returns the 1-based position in the sorted list, matching the string table whose entry 0 is
// reserved; the result is at least 1, so no entry gets keyword index 0 and looks like a
// terminator.
uint16_t IndexOf(const TextList& sorted, const std::string& text) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), std::string_view(text));
    return static_cast<uint16_t>(it - sorted.begin() + 1);
}

}  // namespace

uint32_t DxdImage::CountNodes(const CParseNode* firstOfRun) {
    // Every run counts its entries and one terminator; blocks are counted without recursion.
    uint64_t count = 0;
    std::vector<const CParseNode*> runs{firstOfRun};
    while (!runs.empty()) {
        const CParseNode* run = runs.back();
        runs.pop_back();
        ++count;
        for (const CParseNode* e = run ? run->GetNext() : nullptr; e; e = e->GetNext()) {
            ++count;
            if (e->GetFirstChild()) runs.push_back(e->GetFirstChild());
        }
    }
    // Keeps nodeCount * sizeof(DxdNode) under 2^32. Root entries A and B, with C in A's block,
    // count 3 + 2 = 5, and BuildFromTree adds node 0 for a total of 6.
    if (count >= 0xFFFFFFFFull / sizeof(DxdNode)) throw std::invalid_argument("description too large");
    return static_cast<uint32_t>(count);
}

void DxdImage::CollectStrings(const CParseNode* root, std::vector<std::string>* texts) const {
    std::vector<const CParseNode*> runs{root};
    while (!runs.empty()) {
        const CParseNode* run = runs.back();
        runs.pop_back();
        for (const CParseNode* e = run ? run->GetNext() : nullptr; e; e = e->GetNext()) {
            texts->push_back(e->GetKeyword());
            texts->push_back(e->GetValue());
            if (e->GetFirstChild()) runs.push_back(e->GetFirstChild());
        }
    }
}

void DxdImage::AssignStringIndexes(std::vector<std::string>& texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    if (texts.size() > kDxdMaxStrings) throw std::invalid_argument("too many distinct texts in the description");
    uint64_t poolSize = 0;
    for (const auto& t : texts) poolSize += t.size() + 1;
    if (poolSize > 0xFFFFFFFFull) throw std::invalid_argument("description too large");
    // Texts "*A:" and "x" give stringCount 3, poolSize 6 and offsets {3, 0, 4}; entry 0 holds the
    // count, which LoadFromBytes checks.
    ownHeader_.stringCount = static_cast<uint32_t>(texts.size() + 1);
    ownHeader_.poolSize = static_cast<uint32_t>(poolSize);
    ownOffsets_.assign(ownHeader_.stringCount, 0);
    ownOffsets_[0] = ownHeader_.stringCount;
    ownPool_.assign(poolSize, '\0');
    uint32_t at = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        ownOffsets_[i + 1] = at;
        std::memcpy(ownPool_.data() + at, texts[i].data(), texts[i].size());
        at += static_cast<uint32_t>(texts[i].size() + 1);
    }
}

// Each dequeued run takes the next free slots for its entries and a terminator, and queues its
// entries' child runs behind every run already waiting. In the example above, A and B take 1 and
// 2, the terminator 3, C 4 and its terminator 5.
void DxdImage::WriteNodes(const CParseNode* root, const std::vector<std::string>& texts) {
    TextList sorted(texts.begin(), texts.end());
    std::deque<PendingRun> queue{{0, root ? root->GetNext() : nullptr}};
    uint32_t nextFree = 1;
    while (!queue.empty()) {
        PendingRun run = queue.front();
        queue.pop_front();
        ownNodes_[run.owner].firstChild = nextFree;
        for (const CParseNode* e = run.first; e; e = e->GetNext()) {
            uint32_t index = nextFree++;
            DxdNode& n = ownNodes_[index];
            n.keywordIndex = IndexOf(sorted, e->GetKeyword());
            n.valueIndex = IndexOf(sorted, e->GetValue());
            n.keywordHash = DxdTextHash(e->GetKeyword().data(), e->GetKeyword().size());
            n.valueHash = DxdTextHash(e->GetValue().data(), e->GetValue().size());
            n.firstChild = 0;
            if (e->GetFirstChild()) queue.push_back({index, e->GetFirstChild()->GetNext()});
        }
        ownNodes_[nextFree++] = DxdNode{};
    }
    // Node 0 is no entry: its firstChild, set to 1 above, ends as the node count, which
    // LoadFromBytes requires.
    ownNodes_[0].firstChild = nextFree;
}

DxdImage* DxdImage::BuildFromTree(const CDxdTree& tree) {
    std::unique_ptr<DxdImage> image(new DxdImage());
    DxdImageHeader& h = image->ownHeader_;
    h = DxdImageHeader{};
    std::memcpy(h.magic, "BDXD", 4);
    h.fileSetHash = 0;
    h.version = kDxdImageVersion;
    h.headerSize = kDxdHeaderSize;

    const CParseNode* root = tree.GetRoot();
    uint32_t nodeCount = CountNodes(root) + 1;
    std::vector<std::string> texts;
    image->CollectStrings(root, &texts);
    image->AssignStringIndexes(texts);
    image->ownNodes_.assign(nodeCount, DxdNode{});
    image->WriteNodes(root, texts);

    // Sums are made in 64 bits so an image past 32-bit offsets throws before any cast; each string
    // takes a 4-byte offset.
    uint64_t stringTable = kDxdHeaderSize + uint64_t(nodeCount) * sizeof(DxdNode);
    uint64_t poolOffset = stringTable + uint64_t(h.stringCount) * 4;
    uint64_t total = poolOffset + h.poolSize;
    if (total > 0xFFFFFFFFull) throw std::invalid_argument("description too large");
    h.nodeCount = nodeCount;
    h.nodeTableOffset = kDxdHeaderSize;
    h.stringTableOffset = static_cast<uint32_t>(stringTable);
    h.poolOffset = static_cast<uint32_t>(poolOffset);
    h.totalSize = static_cast<uint32_t>(total);

    image->nodes = image->ownNodes_.data();
    image->offsets = image->ownOffsets_.data();
    image->pool = image->ownPool_.data();
    return image.release();
}

DxdImage* DxdImage::LoadFromBytes(std::vector<uint8_t> bytes) {
    std::unique_ptr<DxdImage> empty(new DxdImage());
    const uint64_t size = bytes.size();
    if (size <= kDxdHeaderSize) return empty.release();
    DxdImageHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    // The layout equations, each checked against the file size before any table is read.
    if (h.headerSize != kDxdHeaderSize || h.headerSize != h.nodeTableOffset) return empty.release();
    // 64-bit sums cannot wrap, so a huge count fails the equation instead of passing it.
    if (uint64_t(h.nodeTableOffset) + uint64_t(h.nodeCount) * sizeof(DxdNode) != h.stringTableOffset)
        return empty.release();
    if (uint64_t(h.stringTableOffset) + uint64_t(h.stringCount) * 4 != h.poolOffset) return empty.release();
    if (uint64_t(h.poolOffset) + h.poolSize != h.totalSize || h.totalSize != size) return empty.release();
    if (std::memcmp(h.magic, "BDXD", 4) != 0 && std::memcmp(h.magic, "CDXD", 4) != 0) return empty.release();
    if (h.version != kDxdImageVersion) return empty.release();
    // Node 0, the terminator of the top-level run and string entry 0 must exist.
    if (h.nodeCount < 2 || h.stringCount < 1 || h.stringCount > kDxdMaxStrings + 1) return empty.release();

    const DxdNode* nodes = reinterpret_cast<const DxdNode*>(bytes.data() + h.nodeTableOffset);
    const uint32_t* offsets = reinterpret_cast<const uint32_t*>(bytes.data() + h.stringTableOffset);
    const char* pool = reinterpret_cast<const char*>(bytes.data() + h.poolOffset);
    if (nodes[0].firstChild != h.nodeCount || offsets[0] != h.stringCount) return empty.release();

    // Every string starts inside the pool and ends with its zero there.
    for (uint32_t i = 1; i < h.stringCount; ++i) {
        uint32_t at = offsets[i];
        // memchr stops at the pool's end, so every text must find its zero inside the pool.
        if (at >= h.poolSize || std::memchr(pool + at, 0, h.poolSize - at) == nullptr) return empty.release();
    }
    // lastTerminatorFrom: whether some terminator lies at or after an index, so every run that
    // starts there ends inside the table.
    std::vector<uint8_t> terminatorAtOrAfter(h.nodeCount + 1, 0);
    // Filled backwards with slot nodeCount left 0: keyword indexes 5, 0, 7 at nodes 1 to 3 give
    // slots 1 and 2 the value 1 and slot 3 the value 0.
    for (uint32_t i = h.nodeCount; i-- > 1;)
        terminatorAtOrAfter[i] = nodes[i].keywordIndex == 0 || terminatorAtOrAfter[i + 1];
    for (uint32_t i = 1; i < h.nodeCount; ++i) {
        const DxdNode& n = nodes[i];
        if (n.keywordIndex >= h.stringCount || n.valueIndex >= h.stringCount) return empty.release();
        if (n.keywordIndex == 0) continue;
        if (n.valueIndex == 0) return empty.release();
        // A child run must start inside the table and reach a terminator; 0 means no block.
        if (n.firstChild != 0 && (n.firstChild >= h.nodeCount || !terminatorAtOrAfter[n.firstChild]))
            return empty.release();
    }
    if (!terminatorAtOrAfter[1]) return empty.release();
    // The runs reachable from the top level must form a tree: no node is reached twice, so
    // walks over the image always end.
    std::vector<uint8_t> seen(h.nodeCount, 0);
    // Each run is followed to its terminator, which the checks above keep in range; reaching any
    // node twice, as a cycle or a shared run would, rejects the image.
    std::vector<uint32_t> runs{1};
    while (!runs.empty()) {
        uint32_t i = runs.back();
        runs.pop_back();
        for (;; ++i) {
            if (seen[i]) return empty.release();
            seen[i] = 1;
            if (nodes[i].keywordIndex == 0) break;
            if (nodes[i].firstChild) runs.push_back(nodes[i].firstChild);
        }
    }

    std::unique_ptr<DxdImage> image(new DxdImage());
    // Moving keeps the vector's storage, so header and the table pointers below all address
    // buffer_ for the image's lifetime.
    image->buffer_ = std::move(bytes);
    uint8_t* base = image->buffer_.data();
    image->header = reinterpret_cast<DxdImageHeader*>(base);
    image->nodes = reinterpret_cast<DxdNode*>(base + h.nodeTableOffset);
    image->offsets = reinterpret_cast<uint32_t*>(base + h.stringTableOffset);
    image->pool = reinterpret_cast<char*>(base + h.poolOffset);
    return image.release();
}

}  // namespace Kwpf
