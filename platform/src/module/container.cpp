// Reading and writing resource containers, string tables and version blocks.
#include "module/container.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "common/internal.h"
#include "win/module.h"

namespace prt::res {

namespace {

// Byte-by-byte little-endian access, so the format decodes the same on any host byte order and at
// any alignment.
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void wr16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void wr32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// ASCII-only upper-casing. Any other character, including non-ASCII letters, is kept as is.
std::u16string upper(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

// The largest entry count open accepts (1,048,576). It is checked before the reserve call.
constexpr size_t kMaxEntries = 1u << 20;

}  // namespace

// Ids compare by value and names case-insensitively. An id never equals a name, but from_arg has
// already turned "#5" into id 5.
bool ResId::operator==(const ResId& o) const {
    return is_id == o.is_id && (is_id ? id == o.id : iequals(name, o.name));
}

ResId ResId::from_name(std::u16string_view s) {
    ResId r;
    r.is_id = false;
    r.name = upper(s);
    return r;
}

// Integer resources become ids. "#" followed only by decimal digits up to 65535 also becomes an
// id: "#123" gives 123. Anything else, such as "#", "#12a" or "#70000", is kept as an upper-cased
// name.
ResId ResId::from_arg(LPCWSTR p) {
    if (IS_INTRESOURCE(p)) return from_id(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p)));
    std::u16string_view s(p);
    if (s.size() > 1 && s[0] == u'#') {
        uint32_t v = 0;
        bool ok = true;
        for (size_t i = 1; i < s.size() && ok; ++i) {
            if (s[i] < u'0' || s[i] > u'9') ok = false;
            else v = v * 10 + (s[i] - u'0');
            // The limit is checked at every digit, so v cannot overflow. "#70000" fails at its
            // fifth digit.
            if (v > 0xFFFF) ok = false;
        }
        if (ok) return from_id(static_cast<WORD>(v));
    }
    return from_name(s);
}

bool is_container(const uint8_t* data, size_t size) {
    return size >= sizeof(kMagic) && std::memcmp(data, kMagic, sizeof(kMagic)) == 0;
}

std::shared_ptr<Container> Container::open_memory(const uint8_t* data, size_t size, DWORD& error) {
    return open(std::vector<uint8_t>(data, data + size), error);
}

// Checks the header and then each entry in turn. The whole file is refused at the first bad field,
// and error stays ERROR_BAD_EXE_FORMAT until every check has passed.
std::shared_ptr<Container> Container::open(std::vector<uint8_t> bytes, DWORD& error) {
    error = ERROR_BAD_EXE_FORMAT;
    const size_t n = bytes.size();
    if (n < kHeaderSize || n > 0xFFFFFFFFu || !is_container(bytes.data(), n)) return nullptr;
    const uint8_t* b = bytes.data();
    uint32_t version = rd32(b + 8), count = rd32(b + 12), table = rd32(b + 16), total = rd32(b + 20);
    // total must equal the real byte count, so a truncated or padded file is refused. The 64-bit
    // sum keeps table + count * 24 from wrapping.
    if (version != 1 || total != n || count > kMaxEntries) return nullptr;
    if (table < kHeaderSize || static_cast<uint64_t>(table) + static_cast<uint64_t>(count) * kEntrySize > n)
        return nullptr;

    // The bytes move into the container before any entry is built. Each entry's data pointer
    // points into bytes_ and stays valid as long as the shared container lives.
    auto c = std::shared_ptr<Container>(new Container());
    c->bytes_ = std::move(bytes);
    b = c->bytes_.data();
    c->entries_.reserve(count);

    // A name string is a u16 count followed by that many UTF-16 units, all inside the file. For
    // example, count 3 at off 100 needs off + 8 <= n. A zero count or an embedded NUL is refused.
    auto read_name = [&](uint32_t off, ResId& out) {
        if (static_cast<uint64_t>(off) + 2 > n) return false;
        uint16_t len = rd16(b + off);
        if (len == 0 || static_cast<uint64_t>(off) + 2 + 2ull * len > n) return false;
        std::u16string s(len, u'\0');
        for (uint16_t i = 0; i < len; ++i) s[i] = static_cast<char16_t>(rd16(b + off + 2 + 2 * i));
        if (s.find(u'\0') != std::u16string::npos) return false;
        out = ResId::from_name(s);
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = b + table + static_cast<size_t>(i) * kEntrySize;
        Entry en;
        uint32_t type = rd32(e), name = rd32(e + 4);
        uint16_t flags = rd16(e + 10);
        uint32_t off = rd32(e + 12), size = rd32(e + 16);
        // Only flag bits 0 and 1 are defined. Any other set bit refuses the file.
        if (flags & ~3u) return nullptr;
        if (flags & 1) {
            if (!read_name(type, en.type)) return nullptr;
        } else {
            // An integer id must fit in a WORD and must not be zero.
            if (type > 0xFFFF || type == 0) return nullptr;
            en.type = ResId::from_id(static_cast<WORD>(type));
        }
        if (flags & 2) {
            if (!read_name(name, en.name)) return nullptr;
        } else {
            if (name > 0xFFFF || name == 0) return nullptr;
            en.name = ResId::from_id(static_cast<WORD>(name));
        }
        // Data is handed out as typed pointers (WCHAR, DWORD records): keep it aligned.
        if (off % 4 != 0 || static_cast<uint64_t>(off) + size > n || (size && off < kHeaderSize)) return nullptr;
        // A zero-size entry may sit below the header, because the header check only applies when
        // size is non-zero.
        en.language = rd16(e + 8);
        en.data = b + off;
        en.size = size;
        // These are empty for integer ids.
        en.type_text = en.type.name;
        en.name_text = en.name.name;
        c->entries_.push_back(std::move(en));
    }
    error = ERROR_SUCCESS;
    return c;
}

// Checks by address range and by Entry stride that a pointer is the start of one of this
// container's entries, without dereferencing it. A pointer into the middle of an entry fails the
// modulo test.
bool Container::owns(const void* entry) const {
    if (entries_.empty()) return false;
    auto p = reinterpret_cast<uintptr_t>(entry);
    auto lo = reinterpret_cast<uintptr_t>(entries_.data());
    auto hi = reinterpret_cast<uintptr_t>(entries_.data() + entries_.size());
    return p >= lo && p < hi && (p - lo) % sizeof(Entry) == 0;
}

// Collects every entry with the wanted type and name. The error tells a missing type apart from a
// missing name under a present type.
const Entry* Container::find(const ResId& type, const ResId& name, int language, DWORD& error) const {
    bool type_seen = false;
    std::vector<const Entry*> cands;
    for (const auto& e : entries_) {
        if (!(e.type == type)) continue;
        type_seen = true;
        if (e.name == name) cands.push_back(&e);
    }
    if (!type_seen) {
        error = ERROR_RESOURCE_TYPE_NOT_FOUND;
        return nullptr;
    }
    if (cands.empty()) {
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
        return nullptr;
    }
    // An explicit language must match exactly, with no fallback.
    if (language >= 0) {
        for (auto* e : cands)
            if (e->language == language) return e;
        error = ERROR_RESOURCE_LANG_NOT_FOUND;
        return nullptr;
    }
    // With no language given, the search tries 0x0000, 0x0400, 0x0800 and 0x0409 in that order,
    // then any English sublanguage, then the first candidate in file order. Candidates 0x0407 and
    // 0x0809 pick 0x0809 by the English rule.
    for (WORD pref : {WORD(0x0000), WORD(0x0400), WORD(0x0800), WORD(0x0409)})
        for (auto* e : cands)
            if (e->language == pref) return e;
    for (auto* e : cands)
        if (PRIMARYLANGID(e->language) == LANG_ENGLISH) return e;
    return cands.front();
}

// Strings are grouped 16 to a block. Block id/16+1 has type 6, and the wanted string is item id%16
// within it. Id 35 is item 3 of block 3, reached by skipping items 0 to 2.
bool Container::load_string(UINT id, const WCHAR** text, size_t* length, DWORD& error) const {
    *text = nullptr;
    *length = 0;
    if (id > 0xFFFF) {
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
        return false;
    }
    const Entry* e = find(ResId::from_id(6), ResId::from_id(static_cast<WORD>(id / 16 + 1)), -1, error);
    if (!e) return false;
    size_t pos = 0;
    // Each item is a u16 length and then that many UTF-16 units. Both the length field and the
    // text are checked against the entry size before they are read.
    for (UINT i = 0; i <= id % 16; ++i) {
        if (pos + 2 > e->size) {
            error = ERROR_RESOURCE_DATA_NOT_FOUND;
            return false;
        }
        uint16_t len = rd16(e->data + pos);
        pos += 2;
        if (pos + 2ull * len > e->size) {
            error = ERROR_RESOURCE_DATA_NOT_FOUND;
            return false;
        }
        // The text is returned in place, inside the container's bytes. open required data offsets
        // to be 4-aligned, so the WCHAR pointer is aligned.
        if (i == id % 16) {
            // An empty slot reads as absent, and false is returned without touching error.
            if (len == 0) return false;
            *text = reinterpret_cast<const WCHAR*>(e->data + pos);
            *length = len;
            return true;
        }
        pos += 2ull * len;
    }
    return false;
}

// The duplicate check compares type, name and language linearly against every item already added.
bool Writer::add(const ResId& type, const ResId& name, WORD language, std::vector<uint8_t> data) {
    for (const auto& it : items_)
        if (it.type == type && it.name == name && it.language == language) return false;
    items_.push_back(Item{type, name, language, std::move(data)});
    return true;
}

// Layout: the header and the zeroed entry table come first, then the pooled name strings, then
// each item's data on an 8-byte boundary. Offsets and the total size are written once they are
// known.
std::vector<uint8_t> Writer::build() const {
    std::vector<uint8_t> out(kHeaderSize + items_.size() * kEntrySize, 0);
    std::memcpy(out.data(), kMagic, sizeof(kMagic));
    wr32(out, 8, 1);
    wr32(out, 12, static_cast<uint32_t>(items_.size()));
    wr32(out, 16, kHeaderSize);
    // Each distinct name string is stored once and shared by all entries that use it.
    std::map<std::u16string, uint32_t> pool;
    auto put_name = [&](const std::u16string& s) -> uint32_t {
        auto it = pool.find(s);
        if (it != pool.end()) return it->second;
        uint32_t off = static_cast<uint32_t>(out.size());
        out.resize(out.size() + 2 + 2 * s.size());
        wr16(out, off, static_cast<uint16_t>(s.size()));
        for (size_t i = 0; i < s.size(); ++i) wr16(out, off + 2 + 2 * i, s[i]);
        pool.emplace(s, off);
        return off;
    };
    for (size_t i = 0; i < items_.size(); ++i) {
        const auto& it = items_[i];
        size_t e = kHeaderSize + i * kEntrySize;
        uint16_t flags = 0;
        // The comma expression sets the flag bit and then stores the name's offset in place of an
        // id.
        uint32_t t = it.type.is_id ? it.type.id : (flags |= 1, put_name(it.type.name));
        uint32_t nm = it.name.is_id ? it.name.id : (flags |= 2, put_name(it.name.name));
        wr32(out, e, t);
        wr32(out, e + 4, nm);
        wr16(out, e + 8, it.language);
        wr16(out, e + 10, flags);
    }
    // Data follows all the names, so every name offset is fixed before any data is placed. A
    // 90-byte output is padded to 96 before the next item's data.
    for (size_t i = 0; i < items_.size(); ++i) {
        out.resize((out.size() + 7) & ~size_t(7), 0);
        size_t e = kHeaderSize + i * kEntrySize;
        wr32(out, e + 12, static_cast<uint32_t>(out.size()));
        wr32(out, e + 16, static_cast<uint32_t>(items_[i].data.size()));
        out.insert(out.end(), items_[i].data.begin(), items_[i].data.end());
    }
    // The total is written last, so the output passes open's check that total equals n.
    wr32(out, 20, static_cast<uint32_t>(out.size()));
    return out;
}

// Strings are grouped into 16-slot blocks by id/16. Unset slots stay empty and encode as a zero
// length, texts are cut to 65535 units, and a later duplicate id overwrites an earlier one. Ids 1
// and 17 land in blocks 1 and 2.
void add_string_table(Writer& w, WORD language, const std::vector<std::pair<UINT, std::u16string>>& strings) {
    std::map<UINT, std::vector<std::u16string>> blocks;
    for (const auto& [id, text] : strings) {
        auto& b = blocks[id / 16];
        if (b.empty()) b.resize(16);
        b[id % 16] = text.substr(0, 0xFFFF);
    }
    for (const auto& [block, texts] : blocks) {
        std::vector<uint8_t> data;
        for (const auto& t : texts) {
            data.push_back(static_cast<uint8_t>(t.size()));
            data.push_back(static_cast<uint8_t>(t.size() >> 8));
            for (char16_t c : t) {
                data.push_back(static_cast<uint8_t>(c));
                data.push_back(static_cast<uint8_t>(c >> 8));
            }
        }
        // Writer::add refuses a block that is already present for this language, so on overlap the
        // block added first stays.
        w.add(ResId::from_id(6), ResId::from_id(static_cast<WORD>(block + 1)), language, std::move(data));
    }
}

namespace {

// Offsets of one version-info node, relative to the block start: its extent, its value and where
// its children begin.
struct Node {
    size_t start = 0, end = 0;       // offsets of the node within the block
    size_t value = 0, value_len = 0; // value offset and its length in bytes
    WORD value_count = 0;            // wValueLength as stored
    size_t children = 0;
    std::u16string key;
};

size_t align4(size_t x) { return (x + 3) & ~size_t(3); }

// Parses the node at start, bounded by limit. Values that run past the node are refused.
bool parse_node(const uint8_t* b, size_t start, size_t limit, Node& n) {
    // Node header: u16 total length, u16 value length, u16 type. Then comes a NUL-terminated
    // UTF-16 key, the value at the next 4-byte boundary, and the children at the next 4-byte
    // boundary after the value.
    if (start + 6 > limit) return false;
    size_t len = rd16(b + start);
    if (len < 6 || start + len > limit) return false;
    n.start = start;
    n.end = start + len;
    n.value_count = rd16(b + start + 2);
    WORD type = rd16(b + start + 4);
    size_t p = start + 6;
    n.key.clear();
    for (;;) {
        if (p + 2 > n.end) return false;
        char16_t c = static_cast<char16_t>(rd16(b + p));
        p += 2;
        if (c == 0) break;
        n.key += c;
    }
    n.value = align4(p);
    // Type 1 counts the value in 16-bit units and any other type in bytes, so a type-1 count of 5
    // covers 10 bytes.
    n.value_len = type == 1 ? 2u * n.value_count : n.value_count;
    if (n.value_len && n.value + n.value_len > n.end) return false;
    // A node with no value may end before its aligned value offset. Clamping puts children at or
    // past end, so no child is scanned.
    if (n.value > n.end) n.value = n.end;
    n.children = align4(n.value + n.value_len);
    return true;
}

}  // namespace

// Walks sub one backslash-separated component at a time, matching keys case-insensitively among
// the current node's children. Repeated and trailing backslashes are skipped, so "" or "\" returns
// the root's own value.
bool version_query(const uint8_t* block, size_t block_size, std::u16string_view sub, const void** out, UINT* length) {
    *out = nullptr;
    *length = 0;
    if (!block || block_size < 6) return false;
    Node node;
    if (!parse_node(block, 0, block_size, node)) return false;
    size_t i = 0;
    while (i < sub.size()) {
        while (i < sub.size() && sub[i] == u'\\') ++i;
        if (i >= sub.size()) break;
        size_t j = sub.find(u'\\', i);
        if (j == std::u16string_view::npos) j = sub.size();
        std::u16string_view want = sub.substr(i, j - i);
        i = j;
        bool found = false;
        Node child;
        // Siblings follow one another at 4-byte alignment. A damaged child fails the whole query
        // rather than being skipped.
        for (size_t p = node.children; p + 6 <= node.end;) {
            if (!parse_node(block, p, node.end, child)) return false;
            if (iequals(child.key, want)) {
                found = true;
                break;
            }
            p = align4(child.end);
        }
        if (!found) return false;
        node = child;
    }
    *out = block + node.value;
    *length = node.value_count;
    // *out points into the caller's block. *length is the stored count: characters for type-1
    // values and bytes otherwise.
    return true;
}

}  // namespace prt::res
