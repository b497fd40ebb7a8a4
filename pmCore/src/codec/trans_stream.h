// The "TransStream" BER encoder and decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pms_codec.h"

// Writes a message backwards from the end of the block; lengths follow their contents.
class CPmsBerWriter {
public:
    // pos_ starts at size, one past the last byte, and moves down with each write.
    CPmsBerWriter(uint8_t* base, uint32_t size) : base_(base), size_(size), pos_(size) {}

    void put_byte(uint8_t b) {
        // Once overflowed, every later write is dropped. pos_ still moves down, so written() keeps
        // counting the bytes that would have been written and later lengths stay consistent.
        if (--pos_ < 0 || overflow_) {
            overflow_ = true;
            return;
        }
        base_[pos_] = b;
    }
    void put(const uint8_t* data, uint32_t n) {
        // pos_ is signed 64-bit, so running past the start gives a negative position instead of
        // wrapping.
        pos_ -= n;
        if (pos_ < 0 || overflow_) {
            overflow_ = true;
            return;
        }
        if (n) std::memcpy(base_ + pos_, data, n);
    }
    // The long form is written lowest byte first, so it reads big-endian after the count byte. For
    // example, 300 gives 0x82 0x01 0x2C.
    void put_length(uint64_t length) {
        if (length < 128) {
            put_byte(static_cast<uint8_t>(length));
            return;
        }
        uint8_t count = 0;
        while (length) {
            put_byte(static_cast<uint8_t>(length));
            length >>= 8;
            ++count;
        }
        put_byte(static_cast<uint8_t>(0x80 | count));
    }
    // Bytes written so far.
    uint64_t written() const { return static_cast<uint64_t>(static_cast<int64_t>(size_) - pos_); }
    bool overflow() const { return overflow_; }
    // Clamped to 0 after an overflow, when pos_ can be negative.
    uint32_t position() const { return pos_ < 0 ? 0 : static_cast<uint32_t>(pos_); }

private:
    uint8_t* base_;
    uint32_t size_;
    int64_t pos_;
    bool overflow_ = false;
};

class CPmsTransStreamEncoder final : public CPmsTransStream {
public:
    // IPmsTransStream
    int32_t community_header(IPmsSnmpTarget* target) override;
    int32_t usm_header(IPmsSnmpTarget*) override { return -5; }
    void destroy(uint32_t flags) override;
    void release() override { destroy(1); }
    int32_t message(IPmsSnmpPacket* packet) override;
    int32_t pdu(IPmsPdu* pdu) override;
    int32_t var_bind_list(IPmsVarBindList* list) override;
    int32_t var_bind(IPmsVarBind* binding) override;
    int32_t request_header(IPmsPdu* pdu) override;
    int32_t v1_trap_header(IPmsPdu* pdu) override;
    int32_t v2_trap_header(IPmsPdu*) override { return -5; }
    // IPmsValueVisitor
    int32_t visit_oid(IPmsValue* v) override;
    int32_t visit_octet_string(IPmsValue* v) override;
    int32_t visit_integer(IPmsValue* v) override;
    int32_t visit_null(IPmsValue* v) override;
    int32_t visit_counter32(IPmsValue* v) override { return write_unsigned_value(v); }
    int32_t visit_gauge32(IPmsValue* v) override { return write_unsigned_value(v); }
    int32_t visit_timeticks(IPmsValue* v) override { return write_unsigned_value(v); }
    int32_t visit_counter64(IPmsValue* v) override;
    int32_t visit_ip_address(IPmsValue* v) override { return visit_octet_string(v); }
    int32_t visit_ipv6_address(IPmsValue* v) override { return visit_octet_string(v); }
    int32_t visit_ipv4_prefix(IPmsValue*) override { return -5; }
    int32_t visit_ipx_address(IPmsValue*) override { return -5; }
    int32_t visit_exception(IPmsValue* v) override;
    // CPmsTransStream
    void set_byte_block(IPmsByteBlock* block) override { block_ = block; }
    uint32_t bindings_written() override { return bindings_written_; }
    PMC_SMALL_OBJECT_OPERATORS

private:
    ~CPmsTransStreamEncoder() = default;
    int32_t write_unsigned_value(IPmsValue* v);
    void write_integer(int32_t value);
    void write_unsigned(uint8_t tag, uint32_t value);
    int32_t write_oid_text(const char* text, uint32_t length);
    // Maps the writer's overflow flag to -211, the code every encoding step returns for a full
    // block.
    int32_t overflowed() const { return writer_->overflow() ? -211 : 0; }

    IPmsByteBlock* block_ = nullptr;
    // Set from the target for each message; it decides which trap header pdu() writes.
    int32_t version_ = -1;
    uint32_t bindings_written_ = 0;
    CPmsBerWriter* writer_ = nullptr;
    // Total bytes of the last value written, tag and length included.
    uint64_t last_length_ = 0;
};

// Reads one message; every read is bounded by the end of the message.
class CPmsBerReader {
public:
    // Reads run from offset 0 up to end_, which set_end can narrow to an inner element.
    CPmsBerReader(const uint8_t* data, size_t size) : data_(data), end_(size) {}

    // Running out sets overrun_, while peek_byte only reports failure.
    bool read_byte(uint8_t* b) {
        if (pos_ >= end_) {
            overrun_ = true;
            return false;
        }
        *b = data_[pos_++];
        return true;
    }
    bool peek_byte(uint8_t* b) {
        if (pos_ >= end_) return false;
        *b = data_[pos_];
        return true;
    }
    // Length octets: short form, or up to four bytes of long form.
    int32_t read_length(uint32_t* length) {
        // Only lengths of one to four long-form bytes are accepted. A count of 0 or above 4 fails
        // just after the first byte, and a count longer than the remaining data moves the position
        // to the end. For example, 0x82 0x01 0x2C gives 300.
        if (pos_ >= end_) return -250;
        uint8_t b = data_[pos_++];
        if (b < 0x80) {
            *length = b;
            return 0;
        }
        uint32_t n = b & 0x7F;
        if (n == 0 || n > 4 || end_ - pos_ < n) {
            pos_ = n > 4 || n == 0 ? pos_ : end_;
            return -250;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_++];
        *length = v;
        return 0;
    }
    int32_t read_tag_length(uint8_t tag, uint32_t* length) {
        // A wrong tag still consumes that one byte before -250 is returned.
        if (pos_ >= end_ || data_[pos_] != tag) {
            if (pos_ < end_) ++pos_;
            return -250;
        }
        ++pos_;
        return read_length(length);
    }
    // The leading bit is sign-extended: one byte 0xFF gives 0xFFFFFFFF, and 0x00 0xC8 gives 200.
    // Five bytes are accepted only when the first is 0, the form write_unsigned produces for
    // values with the top bit set.
    int32_t read_integer_contents(uint32_t n, uint32_t* value) {
        if (n == 0) {
            *value = 0;
            return 0;
        }
        if (end_ - pos_ < n) {
            pos_ = end_;
            return -250;
        }
        const uint8_t* p = data_ + pos_;
        if (n == 5 && p[0] != 0) {
            ++pos_;
            return -250;
        }
        uint32_t v = (p[0] & 0x80) ? 0xFFFFFFFFu : 0;
        for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
        pos_ += n;
        *value = v;
        return 0;
    }
    // Returns a pointer into the message and advances past n bytes, or null with overrun_ set when
    // fewer remain.
    const uint8_t* take(uint32_t n) {
        if (end_ - pos_ < n) {
            overrun_ = true;
            return nullptr;
        }
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    size_t position() const { return pos_; }
    size_t end() const { return end_; }
    const uint8_t* data() const { return data_; }
    // Moves to pos; pos never lies beyond the end.
    void seek(size_t pos) { pos_ = pos; }
    void set_end(size_t end) { end_ = end; }

private:
    const uint8_t* data_;
    size_t pos_ = 0;
    size_t end_;
    bool overrun_ = false;
};

class CPmsTransStreamDecoder final : public CPmsTransStream {
public:
    // IPmsTransStream
    int32_t community_header(IPmsSnmpTarget* target) override;
    int32_t usm_header(IPmsSnmpTarget*) override { return -5; }
    void destroy(uint32_t flags) override;
    void release() override { destroy(1); }
    int32_t message(IPmsSnmpPacket* packet) override;
    int32_t pdu(IPmsPdu* pdu) override;
    int32_t var_bind_list(IPmsVarBindList* list) override;
    int32_t var_bind(IPmsVarBind* binding) override;
    int32_t request_header(IPmsPdu* pdu) override;
    int32_t v1_trap_header(IPmsPdu* pdu) override;
    int32_t v2_trap_header(IPmsPdu*) override { return -5; }
    // IPmsValueVisitor
    int32_t visit_oid(IPmsValue* v) override;
    int32_t visit_octet_string(IPmsValue* v) override;
    int32_t visit_integer(IPmsValue* v) override;
    int32_t visit_null(IPmsValue* v) override { return read_empty(v); }
    int32_t visit_counter32(IPmsValue* v) override { return read_unsigned(v); }
    int32_t visit_gauge32(IPmsValue* v) override { return read_unsigned(v); }
    int32_t visit_timeticks(IPmsValue* v) override { return read_unsigned(v); }
    int32_t visit_counter64(IPmsValue* v) override;
    int32_t visit_ip_address(IPmsValue* v) override { return visit_octet_string(v); }
    int32_t visit_ipv6_address(IPmsValue* v) override { return visit_octet_string(v); }
    int32_t visit_ipv4_prefix(IPmsValue*) override { return -5; }
    int32_t visit_ipx_address(IPmsValue*) override { return -5; }
    int32_t visit_exception(IPmsValue* v) override { return read_empty(v); }
    // CPmsTransStream
    void set_byte_block(IPmsByteBlock* block) override { block_ = block; }
    // Passed in by the registry's decode calls.
    void set_target_kind(int32_t kind) override { target_kind_ = kind; }
    // When set, message() stops after the header; peek_header uses this.
    void set_header_only(bool on) override { header_only_ = on; }
    PMC_SMALL_OBJECT_OPERATORS

private:
    ~CPmsTransStreamDecoder() = default;
    int32_t read_int(uint8_t tag, uint32_t* value);
    int32_t read_unsigned(IPmsValue* v);
    int32_t read_empty(IPmsValue* v);
    int32_t read_oid(CPmsOid* target);

    IPmsByteBlock* block_ = nullptr;
    int32_t version_ = -1;
    int32_t target_kind_ = -1;
    bool header_only_ = false;
    // Points at a reader that is expected to exist only while message() runs, as with the
    // encoder's writer_.
    CPmsBerReader* reader_ = nullptr;
};

// The factory registered as "TransStream".
class CPmsTransStreamFactory final : public IPmsCodecFactory {
public:
    CPmsTransStreamFactory();
    // The name that CPmsCodecRegistry::select_codec and find match with strcmp.
    const char* name() override { return "TransStream"; }
    CPmsTransStream* create_encoder(int32_t* err) override;
    CPmsTransStream* create_decoder(int32_t* err) override;
};
