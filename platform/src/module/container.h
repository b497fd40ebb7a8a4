// Resource containers: the file format rescomp writes and the module area reads.
//
// Layout (little-endian):
//   header  (32 bytes): magic "PRTRES1\0", u32 version (1), u32 entry count,
//                       u32 offset of the entry table, u32 total file size, 8 reserved bytes
//   entry   (24 bytes): u32 type, u32 name, u16 language, u16 flags, u32 data offset,
//                       u32 data size, u32 reserved
//                       flags bit 0: type is the offset of a name string, else an id (<= 0xFFFF)
//                       flags bit 1: name is the offset of a name string, else an id
//   name string:        u16 length in characters, then UTF-16 text (no terminator)
//   data:               8-byte aligned by the writer
// Every offset and size is checked on open; a container that fails a check is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace prt::res {

inline constexpr char kMagic[8] = {'P', 'R', 'T', 'R', 'E', 'S', '1', '\0'};
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kEntrySize = 24;

// A resource type or name: an integer id or a string (kept upper-case, as the original does).
struct ResId {
    bool is_id = true;
    WORD id = 0;
    std::u16string name;

    static ResId from_id(WORD v) { return ResId{true, v, {}}; }
    static ResId from_name(std::u16string_view s);
    // From a LPCWSTR argument: MAKEINTRESOURCE value, "#123" or a name.
    static ResId from_arg(LPCWSTR p);
    bool operator==(const ResId& o) const;  // names compare case-insensitively
};

struct Entry {
    ResId type;
    ResId name;
    WORD language = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
    std::u16string type_text;  // NUL-terminated copies handed to enumeration callbacks
    std::u16string name_text;
};

bool is_container(const uint8_t* data, size_t size);

class Container {
public:
    // Takes the bytes of a whole file; on failure returns null with error set to
    // ERROR_BAD_EXE_FORMAT.
    static std::shared_ptr<Container> open(std::vector<uint8_t> bytes, DWORD& error);
    static std::shared_ptr<Container> open_memory(const uint8_t* data, size_t size, DWORD& error);

    const std::vector<Entry>& entries() const { return entries_; }
    bool owns(const void* entry) const;

    // language < 0: neutral, then US English, then the first in file order.
    // Sets error to ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_NOT_FOUND / _LANG_NOT_FOUND.
    const Entry* find(const ResId& type, const ResId& name, int language, DWORD& error) const;

    // The text of string id from the string table (not NUL-terminated); false when the block
    // is missing, damaged or the string is empty.
    bool load_string(UINT id, const WCHAR** text, size_t* length, DWORD& error) const;

private:
    std::vector<uint8_t> bytes_;
    std::vector<Entry> entries_;
};

class Writer {
public:
    // false when the same type, name and language is added twice.
    bool add(const ResId& type, const ResId& name, WORD language, std::vector<uint8_t> data);
    std::vector<uint8_t> build() const;
    bool empty() const { return items_.empty(); }

private:
    struct Item {
        ResId type;
        ResId name;
        WORD language;
        std::vector<uint8_t> data;
    };
    std::vector<Item> items_;
};

// The string table blocks (RT_STRING, block id/16+1) for a set of strings of one language.
void add_string_table(Writer& w, WORD language, const std::vector<std::pair<UINT, std::u16string>>& strings);

// Walks a VS_VERSIONINFO block of at most block_size bytes (the root's own length bounds it
// further). sub is a path as VerQueryValueW takes it.
bool version_query(const uint8_t* block, size_t block_size, std::u16string_view sub, const void** out, UINT* length);

}  // namespace prt::res
