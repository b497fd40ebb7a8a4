// CPmsBuffer: a byte string that always carries a terminating zero.
#include <cstdlib>
#include <cstring>
#include <new>

#include "pms_value.h"

// Frees with std::free to match the malloc in assign and append; data_ may be null here, which
// free accepts.
CPmsBuffer::~CPmsBuffer() { std::free(data_); }

// Null data or zero count empties the buffer and returns 0. Otherwise a new block of count+1 bytes
// is filled and the old block is freed only after that, so a -3 failure leaves the previous
// contents in place.
int32_t CPmsBuffer::assign(const void* data, uint32_t count) {
    if (count == 0 || !data) {
        std::free(data_);
        data_ = nullptr;
        length_ = 0;
        return 0;
    }
    // The extra byte holds the terminating zero, and the addition is done in size_t rather than in
    // uint32_t.
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(count) + 1));
    if (!block) return -3;
    std::memcpy(block, data, count);
    block[count] = 0;
    std::free(data_);
    data_ = block;
    length_ = count;
    return 0;
}

int32_t CPmsBuffer::assign_text(const char* text) { return assign(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0); }

int32_t CPmsBuffer::append(const void* data, uint32_t count) {
    if (count == 0 || !data) return 0;
    // Refuses growth whose total plus the terminator would not fit in uint32_t. For example, with
    // length_ 10 the largest accepted count is UINT32_MAX-11, giving n = UINT32_MAX-1.
    if (count > UINT32_MAX - 1 - length_) return -3;
    size_t n = static_cast<size_t>(length_) + count;
    auto* block = static_cast<uint8_t*>(std::malloc(n + 1));
    if (!block) return -3;
    // The old bytes and then the new ones are copied into a fresh block, and the old block is
    // freed afterwards, so a failed malloc leaves the buffer unchanged.
    if (length_) std::memcpy(block, data_, length_);
    std::memcpy(block + length_, data, count);
    block[n] = 0;
    std::free(data_);
    data_ = block;
    length_ = static_cast<uint32_t>(n);
    return 0;
}

int32_t CPmsBuffer::append_text(const char* text) {
    if (!text) return 0;
    return append(text, static_cast<uint32_t>(std::strlen(text)));
}

int32_t CPmsBuffer::append_buffer(IPmsBuffer* other) {
    if (!other) return 0;
    return append(other->data(), other->length());
}

// Returns -2 for a null out and -3 when the object can't be allocated. If copying the bytes fails,
// the copy is deleted and *out is set to null.
int32_t CPmsBuffer::clone(IPmsBuffer** out) {
    if (!out) return -2;
    auto* copy = new (std::nothrow) CPmsBuffer;
    if (!copy) {
        *out = nullptr;
        return -3;
    }
    if (copy->assign(data_, length_) != 0) {
        delete copy;
        *out = nullptr;
        return 0;
    }
    *out = copy;
    return 0;
}

// A zero count matches only an empty buffer, whatever data is. Otherwise data must be non-null and
// the lengths and bytes must match.
bool CPmsBuffer::equals(const void* data, uint32_t count) {
    if (count == 0) return length_ == 0;
    return data && count == length_ && std::memcmp(data, data_, count) == 0;
}

bool CPmsBuffer::equals_text(const char* text) {
    if (!text) return false;
    return equals(text, static_cast<uint32_t>(std::strlen(text)));
}

bool CPmsBuffer::equals_buffer(IPmsBuffer* other) {
    if (!other) return false;
    return equals(other->data(), other->length());
}

// Writes 0 or -3 to err when err is given, and returns the new buffer or null.
IPmsBuffer* pms_create_buffer(int32_t* err) {
    auto* b = new (std::nothrow) CPmsBuffer;
    if (err) *err = b ? 0 : -3;
    return b;
}

void pms_destroy_buffer(IPmsBuffer* buffer) {
    if (buffer) buffer->destroy();
}
