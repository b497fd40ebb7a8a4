// The compiled description: a flat, read-only image of header, fixed-size nodes, string
// offsets and string pool. The same bytes form the ".dxdc" cache file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

class CDxdTree;
class CParseNode;

#pragma pack(push, 1)
struct DxdImageHeader {
    uint32_t reserved;
    char magic[4];
    uint32_t fileSetHash;
    uint16_t version;
    uint16_t headerSize;
    uint32_t totalSize;
    uint32_t nodeCount;
    uint32_t stringCount;
    uint32_t poolSize;
    uint32_t nodeTableOffset;
    uint32_t stringTableOffset;
    uint32_t poolOffset;
};
struct DxdNode {
    uint16_t keywordIndex;  // 0 ends a run
    uint16_t valueIndex;
    uint16_t keywordHash;
    uint16_t valueHash;
    uint32_t firstChild;  // node 0: the node count
};
#pragma pack(pop)
static_assert(sizeof(DxdImageHeader) == 44);
static_assert(offsetof(DxdImageHeader, magic) == 4 && offsetof(DxdImageHeader, fileSetHash) == 8);
static_assert(offsetof(DxdImageHeader, version) == 12 && offsetof(DxdImageHeader, totalSize) == 16);
static_assert(offsetof(DxdImageHeader, poolOffset) == 40);
static_assert(sizeof(DxdNode) == 12 && offsetof(DxdNode, firstChild) == 8);

inline constexpr uint16_t kDxdImageVersion = 1;
inline constexpr uint32_t kDxdHeaderSize = 44;
inline constexpr uint32_t kDxdMaxStrings = 65535;

// 16-bit hash of a text: h = h x 137 + b, the byte taken as signed.
uint16_t DxdTextHash(const char* text, size_t length);

class DxdImage {
public:
    // The empty image: answers no query, never matches a cache.
    DxdImage();
    DxdImage(const DxdImage&) = delete;
    DxdImage& operator=(const DxdImage&) = delete;
    ~DxdImage();

    // Compiles a parse tree. Throws std::invalid_argument when it holds more texts than
    // 16-bit indexes can name.
    static DxdImage* BuildFromTree(const CDxdTree& tree);
    // Reads and checks an image file; the empty image when anything is wrong.
    static DxdImage* LoadFromFile(const std::u16string& path);
    // Checks the image bytes of a file; the empty image when anything is wrong.
    static DxdImage* LoadFromBytes(std::vector<uint8_t> bytes);

    bool SaveToFile(const std::u16string& path, uint32_t hash);
    bool WriteBlocks(const std::u16string& path);

    bool IsEmpty() const { return nodes == nullptr; }
    // Text of string i; empty for an index outside the table.
    const char* GetString(uint32_t index) const;

    // Read directly by the description queries.
    DxdImageHeader* header;
    DxdNode* nodes;
    uint32_t* offsets;
    char* pool;

private:
    static uint32_t CountNodes(const CParseNode* firstOfRun);
    void CollectStrings(const CParseNode* root, std::vector<std::string>* texts) const;
    void AssignStringIndexes(std::vector<std::string>& texts);
    void WriteNodes(const CParseNode* root, const std::vector<std::string>& texts);

    std::vector<uint8_t> buffer_;          // image read from a file
    DxdImageHeader ownHeader_{};           // header of a built or empty image
    std::vector<DxdNode> ownNodes_;
    std::vector<uint32_t> ownOffsets_;
    std::vector<char> ownPool_;
};

}  // namespace Kwpf
