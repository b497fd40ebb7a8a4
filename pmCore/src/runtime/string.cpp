// CPmcString: byte string with capacity classes and double-byte aware searches.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pmc_runtime.h"
#include "pmc_small_alloc.h"
#include "win/text.h"

namespace {

// Shared terminator for every empty string. capacity_ 0 marks it, so free_block never passes it to
// the allocator.
char g_empty_text[1] = {0};

// The code page of the process decides by default.
bool acp_lead_byte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }
// Atomic so pmc_set_lead_byte_test can swap the test while other threads search.
std::atomic<PmcLeadByteTest> g_lead_byte_test{&acp_lead_byte};

// Below 1024, the size is the smallest power of two from 64 that is greater than n, which leaves
// room for the terminator: n=63 gives 64, n=64 gives 128. From 1024 up, it is exactly n+1.
uint32_t block_size_for(uint32_t n) {
    if (n >= 1024) return n + 1;
    uint32_t size = 64;
    while (size <= n) size *= 2;
    return size;
}

}  // namespace

bool pmc_is_lead_byte(unsigned char c) { return g_lead_byte_test.load()(c); }

// Null restores the code-page test.
void pmc_set_lead_byte_test(PmcLeadByteTest test) { g_lead_byte_test.store(test ? test : &acp_lead_byte); }

CPmcString::CPmcString() : data_(g_empty_text) {}

CPmcString::CPmcString(const char* text) : data_(g_empty_text) { assign(text); }

CPmcString::CPmcString(const char* bytes, uint32_t length) : data_(g_empty_text) { assign(bytes, length); }

CPmcString::CPmcString(const CPmcString& other) : data_(g_empty_text) { assign(other); }

CPmcString& CPmcString::operator=(const CPmcString& other) {
    assign(other);
    return *this;
}

CPmcString::~CPmcString() { free_block(); }

// Every path that empties the string ends here, back on the shared empty text.
void CPmcString::free_block() {
    if (capacity_ != 0) pmc_free_small(data_, capacity_);
    data_ = g_empty_text;
    capacity_ = 0;
    length_ = 0;
}

void CPmcString::assign(const char* text) { assign(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0); }

void CPmcString::assign(const char* bytes, uint32_t length) {
    // Assigning the string its own contents does nothing.
    if (bytes == data_ && length == length_) return;
    if (!bytes || length == 0) {
        free_block();
        return;
    }
    // Strictly below capacity, so data_[length] is still inside the block for the terminator;
    // memmove because the source may overlap this block.
    if (length < capacity_) {
        std::memmove(data_, bytes, length);
        data_[length] = 0;
        length_ = length;
        return;
    }
    // The source may lie inside our own block: copy before the old block goes.
    uint32_t size = length == npos ? 0 : block_size_for(length);
    // npos as a length yields size 0, which takes the same path as a failed allocation: the string
    // is left empty and the old text is not kept.
    char* block = size ? static_cast<char*>(pmc_alloc_small(size)) : nullptr;
    if (!block) {
        free_block();
        return;
    }
    std::memcpy(block, bytes, length);
    block[length] = 0;
    free_block();
    data_ = block;
    capacity_ = size;
    length_ = length;
}

void CPmcString::assign(const CPmcString& other) {
    if (&other == this) return;
    assign(other.data_, other.length_);
}

void CPmcString::append(const char* text) { append(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0); }

// An append that would bring the length to npos or beyond is silently ignored. Growth takes a new
// block sized by block_size_for(n); if that allocation fails, the whole string is emptied.
void CPmcString::append(const char* bytes, uint32_t length) {
    if (!bytes || length == 0) return;
    if (length > npos - 1 - length_) return;
    uint32_t n = length_ + length;
    if (n < capacity_) {
        std::memmove(data_ + length_, bytes, length);
    } else {
        uint32_t size = block_size_for(n);
        char* block = static_cast<char*>(pmc_alloc_small(size));
        if (!block) {
            free_block();
            return;
        }
        if (length_) std::memcpy(block, data_, length_);
        std::memcpy(block + length_, bytes, length);
        if (capacity_ != 0) pmc_free_small(data_, capacity_);
        data_ = block;
        capacity_ = size;
    }
    length_ = n;
    data_[n] = 0;
}

void CPmcString::append(char c) { append(&c, 1); }

// Appending itself goes through a copy, so the source bytes stay fixed while this string's block
// may be replaced.
void CPmcString::append(const CPmcString& other) {
    if (&other == this) {
        CPmcString copy(other);
        append(copy.data_, copy.length_);
        return;
    }
    append(other.data_, other.length_);
}

// Steps one character at a time, two bytes past a lead byte unless it is the last byte, so a match
// never starts on a second byte. An empty needle matches at start.
uint32_t CPmcString::find(const char* text, uint32_t start) const {
    if (!text || start >= length_) return npos;
    size_t n = std::strlen(text);
    // Matches begin on character boundaries only.
    for (uint32_t p = start; p < length_;) {
        if (std::strncmp(data_ + p, text, n) == 0) return p;
        p += (pmc_is_lead_byte(static_cast<unsigned char>(data_[p])) && p + 1 < length_) ? 2 : 1;
    }
    return npos;
}

// The zero byte is never found. Both bytes of a double-byte character are stepped over together,
// so a second byte equal to c is never reported.
uint32_t CPmcString::find_char(char c, uint32_t start) const {
    if (c == 0 || start >= length_) return npos;
    for (uint32_t p = start; p < length_;) {
        bool lead = pmc_is_lead_byte(static_cast<unsigned char>(data_[p])) && p + 1 < length_;
        if (!lead && data_[p] == c) return p;
        p += lead ? 2 : 1;
    }
    return npos;
}

// Example: with lead, lead, x, the run before x is 2, so the two leads form one character and x
// starts a new one; a run of 1 would make x a second byte.
bool CPmcString::is_trail_byte_at(uint32_t pos) const {
    // A byte is a second byte when an odd run of lead-byte values precedes it.
    uint32_t run = 0;
    for (uint32_t i = pos; i > 0 && pmc_is_lead_byte(static_cast<unsigned char>(data_[i - 1])); --i) ++run;
    return (run & 1) != 0;
}

// A lead-byte value starts a character only when it is not itself the second byte of one.
bool CPmcString::is_lead_byte_at(uint32_t pos) const {
    if (pos >= length_) return false;
    return pmc_is_lead_byte(static_cast<unsigned char>(data_[pos])) && !is_trail_byte_at(pos);
}

// With start npos, the search begins where the needle still fits: length 10 and a 3-byte needle
// start at 7. A candidate on a second byte moves back to its first byte, and p follows it so that
// position is not tested twice.
uint32_t CPmcString::rfind(const char* text, uint32_t start) const {
    if (!text) return npos;
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    if (start == npos) {
        if (n > length_) return npos;
        start = length_ - n;
    }
    if (start > length_) return npos;
    for (int64_t p = start; p >= 0; --p) {
        uint32_t cand = static_cast<uint32_t>(p);
        if (cand > 0 && cand < length_ && is_trail_byte_at(cand)) {
            --cand;
            p = cand;
        }
        if (std::strncmp(data_ + cand, text, n) == 0) return cand;
    }
    return npos;
}

// Scans from the end and passes over a matching byte that is the second byte of a character.
uint32_t CPmcString::rfind_char(char c) const {
    for (uint32_t i = length_; i > 0; --i) {
        uint32_t p = i - 1;
        if (data_[p] == c && !is_trail_byte_at(p)) return p;
    }
    return npos;
}

// count is clamped to the bytes left, and npos means up to the end. Erasing everything frees the
// block; otherwise the tail moves down in place and the capacity stays, e.g. "abcdef" with
// erase(2,2) gives "abef".
void CPmcString::erase(uint32_t pos, uint32_t count) {
    if (pos >= length_) return;
    if (count == npos || count >= length_ - pos) count = length_ - pos;
    if (pos == 0 && count == length_) {
        free_block();
        return;
    }
    std::memmove(data_ + pos, data_ + pos + count, length_ - pos - count);
    length_ -= count;
    data_[length_] = 0;
}

// A position past the end empties target. When target is this string, the slice is copied out
// first, so assign never reads from the block it is rewriting.
void CPmcString::substring(CPmcString& target, uint32_t pos, uint32_t count) const {
    if (length_ == 0 || pos >= length_) {
        target.free_block();
        return;
    }
    if (count == npos || count > length_ - pos) count = length_ - pos;
    if (&target == this) {
        CPmcString copy(data_ + pos, count);
        target.assign(copy);
        return;
    }
    target.assign(data_ + pos, count);
}

namespace {
// Null pointers compare as the empty string, so every operator below treats null and "" as equal.
int cmp(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : ""); }
}  // namespace

bool operator==(const CPmcString& a, const CPmcString& b) { return cmp(a.c_str(), b.c_str()) == 0; }
bool operator!=(const CPmcString& a, const CPmcString& b) { return cmp(a.c_str(), b.c_str()) != 0; }
bool operator<(const CPmcString& a, const CPmcString& b) { return cmp(a.c_str(), b.c_str()) < 0; }
bool operator>(const CPmcString& a, const CPmcString& b) { return cmp(a.c_str(), b.c_str()) > 0; }
bool operator<=(const CPmcString& a, const CPmcString& b) { return cmp(a.c_str(), b.c_str()) <= 0; }
bool operator>=(const CPmcString& a, const CPmcString& b) { return cmp(a.c_str(), b.c_str()) >= 0; }
bool operator==(const CPmcString& a, const char* b) { return cmp(a.c_str(), b) == 0; }
bool operator!=(const CPmcString& a, const char* b) { return cmp(a.c_str(), b) != 0; }
bool operator<(const CPmcString& a, const char* b) { return cmp(a.c_str(), b) < 0; }
bool operator>(const CPmcString& a, const char* b) { return cmp(a.c_str(), b) > 0; }
bool operator<=(const CPmcString& a, const char* b) { return cmp(a.c_str(), b) <= 0; }
bool operator>=(const CPmcString& a, const char* b) { return cmp(a.c_str(), b) >= 0; }
bool operator==(const char* a, const CPmcString& b) { return cmp(a, b.c_str()) == 0; }
bool operator!=(const char* a, const CPmcString& b) { return cmp(a, b.c_str()) != 0; }
bool operator<(const char* a, const CPmcString& b) { return cmp(a, b.c_str()) < 0; }
bool operator>(const char* a, const CPmcString& b) { return cmp(a, b.c_str()) > 0; }
bool operator<=(const char* a, const CPmcString& b) { return cmp(a, b.c_str()) <= 0; }
bool operator>=(const char* a, const CPmcString& b) { return cmp(a, b.c_str()) >= 0; }
