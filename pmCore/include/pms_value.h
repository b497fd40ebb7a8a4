// SNMP values (IPmsValue and its classes), byte buffers and object identifiers.
#pragma once

#include <cstdint>

#include "pmc_runtime.h"
#include "pmc_small_alloc.h"

// Type codes: BER tags for SNMP types, above 0xFF00 for the library's own kinds.
enum : uint16_t {
    PMS_INTEGER = 0x02,
    PMS_OCTET_STRING = 0x04,
    PMS_NULL = 0x05,
    PMS_OID = 0x06,
    PMS_IP_ADDRESS = 0x40,
    PMS_COUNTER32 = 0x41,
    PMS_GAUGE32 = 0x42,
    PMS_TIMETICKS = 0x43,
    PMS_OPAQUE = 0x44,
    PMS_COUNTER64 = 0x46,
    PMS_IPV6_ADDRESS = 0x48,
    PMS_NO_SUCH_OBJECT = 0x80,
    PMS_NO_SUCH_INSTANCE = 0x81,
    PMS_END_OF_MIB_VIEW = 0x82,
    PMS_IPV4_PREFIX = 0xFF02,
    PMS_IPX_ADDRESS = 0xFF03,
};

// Interface ids of query_interface.
enum : uint32_t {
    PMS_IID_VALUE = 0xFF00,
    PMS_IID_VALUE_BASE = 0xF000FF00,
    PMS_IID_EXCEPTION = 0xF000FF01,
    PMS_IID_IPV4_PREFIX = 0xF000FF02,
    PMS_IID_IPX_ADDRESS = 0xF000FF03,
};
constexpr uint32_t pms_iid_of(uint16_t type) { return 0xF0000000u + type; }

class IPmsValue;
class IPmsOid;

// Byte buffer behind the text and byte forms of values; callers dispose of it with destroy,
// because its destructor is protected and cannot be reached through this interface.
class IPmsBuffer {
public:
    virtual void destroy() = 0;                                       // 0
    virtual uint32_t length() = 0;                                    // 1
    virtual const uint8_t* data() = 0;                                // 2
    virtual int32_t assign(const void* data, uint32_t count) = 0;     // 3
    virtual int32_t assign_text(const char* text) = 0;                // 4
    virtual int32_t append(const void* data, uint32_t count) = 0;     // 5
    virtual int32_t append_text(const char* text) = 0;                // 6
    virtual int32_t append_buffer(IPmsBuffer* other) = 0;             // 7
    virtual int32_t clone(IPmsBuffer** out) = 0;                      // 8
    virtual bool equals(const void* data, uint32_t count) = 0;        // 9
    virtual bool equals_text(const char* text) = 0;                   // 10
    virtual bool equals_buffer(IPmsBuffer* other) = 0;                // 11

protected:
    // Protected and non-virtual, so a delete through an IPmsBuffer pointer does not compile and
    // destroy is the only way to free one.
    ~IPmsBuffer() = default;
};

// Each value class's accept calls exactly one of these with itself, so a visitor handles a value
// by its kind without casting; the decoder is such a visitor and reads the wire form for each
// kind.
class IPmsValueVisitor {
public:
    virtual int32_t visit_oid(IPmsValue* v) = 0;           // 0
    virtual int32_t visit_octet_string(IPmsValue* v) = 0;  // 1
    virtual int32_t visit_integer(IPmsValue* v) = 0;       // 2
    virtual int32_t visit_null(IPmsValue* v) = 0;          // 3
    virtual int32_t visit_counter32(IPmsValue* v) = 0;     // 4
    virtual int32_t visit_gauge32(IPmsValue* v) = 0;       // 5
    virtual int32_t visit_timeticks(IPmsValue* v) = 0;     // 6
    virtual int32_t visit_counter64(IPmsValue* v) = 0;     // 7
    virtual int32_t visit_ip_address(IPmsValue* v) = 0;    // 8
    virtual int32_t visit_ipv6_address(IPmsValue* v) = 0;  // 9
    virtual int32_t visit_ipv4_prefix(IPmsValue* v) = 0;   // 10
    virtual int32_t visit_ipx_address(IPmsValue* v) = 0;   // 11
    virtual int32_t visit_exception(IPmsValue* v) = 0;     // 12

protected:
    // Protected so a visitor is never deleted through this interface.
    ~IPmsValueVisitor() = default;
};

// The common interface of every SNMP value; getters report failure through err and setters return
// 0 or a code.
class IPmsValue {
public:
    // Calls the visitor method for the value's kind and returns its result; a class that does not
    // override it returns -5.
    virtual int32_t accept(IPmsValueVisitor* visitor) = 0;                           // 0
    // Frees the value; the protected destructor makes this the only way to dispose of a value
    // through the interface.
    virtual void release() = 0;                                                      // 1
    virtual IPmsValue* clone(int32_t* err) = 0;                                      // 2
    virtual int32_t assign(IPmsValue* other) = 0;                                    // 3
    virtual void clear() = 0;                                                        // 4
    virtual uint16_t get_type() = 0;                                                 // 5
    virtual bool equals(IPmsValue* other) = 0;                                       // 6
    // Non-null only for identifiers; the decoder uses it to check that a value given to visit_oid
    // is really an OID.
    virtual IPmsOid* as_oid() = 0;                                                   // 7
    virtual void query_interface(uint32_t id, void** out) = 0;                       // 8
    virtual bool is_valid() = 0;                                                     // 9
    virtual int32_t get_int32(int32_t* err) = 0;                                     // 10
    virtual uint32_t get_uint32(int32_t* err) = 0;                                   // 11
    virtual IPmsBuffer* to_text_new(int32_t* err) = 0;                               // 12
    virtual int32_t to_text(IPmsBuffer* buffer) = 0;                                 // 13
    virtual const uint8_t* get_raw(uint32_t* length, int32_t* err) = 0;              // 14
    virtual IPmsBuffer* to_bytes_new(int32_t* err) = 0;                              // 15
    virtual int32_t to_bytes(IPmsBuffer* buffer) = 0;                                // 16
    virtual uint16_t get_uint16(int32_t* err) = 0;                                   // 17
    virtual uint32_t get_high32(int32_t* err) = 0;                                   // 18
    virtual uint32_t get_low32(int32_t* err) = 0;                                    // 19
    virtual int32_t set_int32(int32_t value) = 0;                                    // 20
    virtual int32_t set_uint32(uint32_t value) = 0;                                  // 21
    virtual int32_t set_from_text(const char* text) = 0;                             // 22
    virtual int32_t set_from_text_buffer(IPmsBuffer* buffer) = 0;                    // 23
    virtual int32_t set_raw(const uint8_t* data, uint32_t count) = 0;                // 24
    virtual int32_t set_from_bytes(IPmsBuffer* buffer) = 0;                          // 25
    virtual int32_t set_uint16(uint16_t value) = 0;                                  // 26
    virtual int32_t set_high32(uint32_t value) = 0;                                  // 27
    virtual int32_t set_low32(uint32_t value) = 0;                                   // 28
    virtual uint32_t get_length() = 0;                                               // 29
    // The number of sub-identifiers the value takes when used as a table index; implied leaves out
    // the leading length sub-identifier where the type has one.
    virtual uint32_t index_length(bool implied) = 0;                                 // 30
    virtual uint32_t get_element(uint32_t index, int32_t* err) = 0;                  // 31
    virtual int32_t append_to_oid(IPmsOid* oid, bool implied) = 0;                   // 32
    virtual int32_t to_oid(IPmsOid* oid, bool implied) = 0;                          // 33
    virtual int32_t from_oid(IPmsOid* oid, bool implied, int32_t count) = 0;         // 34

protected:
    // Protected, so release is the only way to dispose of a value through this interface.
    ~IPmsValue() = default;
};

// Identifier operations; the object behind an IPmsOid is also an IPmsValue, which pms_value_of
// reaches.
class IPmsOid {
public:
    virtual IPmsOid* clone(int32_t* err) = 0;                                                        // 0
    virtual int32_t compare_text(const char* text, int32_t* err) = 0;                                // 1
    virtual int32_t compare(IPmsOid* other, int32_t* err) = 0;                                       // 2
    virtual int32_t strip_prefix_text(const char* text) = 0;                                         // 3
    virtual int32_t strip_prefix(IPmsOid* other) = 0;                                                // 4
    virtual int32_t append_text(const char* text) = 0;                                               // 5
    virtual int32_t append_number(uint32_t number) = 0;                                              // 6
    virtual int32_t append_oid(IPmsOid* other) = 0;                                                  // 7
    virtual int32_t append_value_text(const char* text, uint16_t type, bool implied) = 0;            // 8
    virtual int32_t append_value(IPmsValue* value, bool implied) = 0;                                // 9
    virtual IPmsOid* pop_prefix_new(uint32_t n, int32_t* err) = 0;                                   // 10
    virtual int32_t pop_prefix_into(IPmsOid* target, uint32_t n) = 0;                                // 11
    virtual uint32_t pop_front_number(int32_t* err) = 0;                                             // 12
    virtual IPmsBuffer* pop_prefix_text_new(uint32_t n, int32_t* err) = 0;                           // 13
    virtual int32_t pop_prefix_text(IPmsBuffer* buffer, uint32_t n) = 0;                             // 14
    virtual IPmsValue* pop_value_new(uint16_t type, bool implied, int32_t count, int32_t* err) = 0;  // 15
    virtual int32_t pop_value(IPmsValue* value, bool implied, int32_t count) = 0;                    // 16
    virtual int32_t remove(uint32_t start, int32_t n) = 0;                                           // 17
    virtual IPmsValue* get_value_new(uint16_t type, bool implied, int32_t* err) = 0;                 // 18
    virtual int32_t get_value(IPmsValue* value, bool implied) = 0;                                   // 19
    virtual int32_t set_from_value(IPmsValue* value, bool implied) = 0;                              // 20

protected:
    // Protected; an identifier is freed through pms_release_oid, which releases it as a value.
    ~IPmsOid() = default;
};

// The value an identifier belongs to (for release and the value operations).
inline IPmsValue* pms_value_of(IPmsOid* oid);
// Releases through the value interface, as IPmsOid has no release of its own; a null pointer is
// ignored.
inline void pms_release_oid(IPmsOid* oid);

// Factories; err (optional) receives 0 or an error code.
IPmsBuffer* pms_create_buffer(int32_t* err);
void pms_destroy_buffer(IPmsBuffer* buffer);
// type picks the class; the decoder passes a binding's wire tag here directly.
IPmsValue* create_value(uint16_t type, int32_t* err);
IPmsValue* create_value_from_int32(int32_t number, uint16_t type, int32_t* err);
IPmsValue* create_value_from_uint32(uint32_t number, uint16_t type, int32_t* err);
IPmsValue* create_value_from_text(const char* text, uint16_t type, int32_t* err);
IPmsOid* create_oid(int32_t* err);
IPmsOid* create_oid_from_text(const char* text, int32_t* err);
// Builds a Counter64 from its upper and lower 32 bits.
IPmsValue* create_counter64(uint32_t high, uint32_t low, int32_t* err);

// ---- classes

class CPmsBuffer final : public IPmsBuffer {
public:
    // Starts empty, with length 0 and no storage.
    CPmsBuffer() = default;
    // Copying is deleted because the object owns data_, and a copy would free it twice.
    CPmsBuffer(const CPmsBuffer&) = delete;
    CPmsBuffer& operator=(const CPmsBuffer&) = delete;
    ~CPmsBuffer();
    // Deletes the object itself, so a buffer must have been made with new, as the factory does.
    void destroy() override { delete this; }
    uint32_t length() override { return length_; }
    const uint8_t* data() override { return data_; }
    int32_t assign(const void* data, uint32_t count) override;
    int32_t assign_text(const char* text) override;
    int32_t append(const void* data, uint32_t count) override;
    int32_t append_text(const char* text) override;
    int32_t append_buffer(IPmsBuffer* other) override;
    int32_t clone(IPmsBuffer** out) override;
    bool equals(const void* data, uint32_t count) override;
    bool equals_text(const char* text) override;
    bool equals_buffer(IPmsBuffer* other) override;

private:
    uint32_t length_ = 0;
    uint8_t* data_ = nullptr;
};

// Defaults for every value class: each operation a type does not support returns -5 or reports it
// through err, so a subclass overrides only what its type supports.
class CPmsValueBase : public virtual IPmsValue {
public:
    int32_t accept(IPmsValueVisitor*) override { return -5; }
    // Deletes the object; the virtual destructor below lets this run the destructor of the real
    // class.
    void release() override { delete this; }
    IPmsOid* as_oid() override { return nullptr; }
    void query_interface(uint32_t id, void** out) override;
    bool is_valid() override { return true; }
    int32_t get_int32(int32_t* err) override;
    uint32_t get_uint32(int32_t* err) override;
    IPmsBuffer* to_text_new(int32_t* err) override;
    int32_t to_text(IPmsBuffer*) override { return -5; }
    const uint8_t* get_raw(uint32_t* length, int32_t* err) override;
    IPmsBuffer* to_bytes_new(int32_t* err) override;
    int32_t to_bytes(IPmsBuffer* buffer) override;
    uint16_t get_uint16(int32_t* err) override;
    uint32_t get_high32(int32_t* err) override;
    uint32_t get_low32(int32_t* err) override;
    int32_t set_int32(int32_t) override { return -5; }
    int32_t set_uint32(uint32_t) override { return -5; }
    int32_t set_from_text(const char*) override { return -5; }
    int32_t set_from_text_buffer(IPmsBuffer* buffer) override;
    int32_t set_raw(const uint8_t*, uint32_t) override { return -5; }
    int32_t set_from_bytes(IPmsBuffer* buffer) override;
    int32_t set_uint16(uint16_t) override { return -5; }
    int32_t set_high32(uint32_t) override { return -5; }
    int32_t set_low32(uint32_t) override { return -5; }
    uint32_t get_element(uint32_t, int32_t* err) override;
    int32_t append_to_oid(IPmsOid*, bool) override { return -5; }
    int32_t to_oid(IPmsOid*, bool) override { return -5; }
    int32_t from_oid(IPmsOid*, bool, int32_t) override { return -5; }

    // Virtual so that release's delete this frees what a subclass owns, such as an octet string's
    // bytes.
    virtual ~CPmsValueBase() = default;
    // Prepares storage for fixed-size types; the default does nothing, and the decoder calls it on
    // a local CPmsIpAddress before reading into it.
    virtual int32_t init_storage() { return 0; }

    // The class's allocation operators come from this macro, so every value class derived from
    // here shares them.
    PMC_SMALL_OBJECT_OPERATORS

protected:
    // Answers the ids of this class and its bases; false when unknown.
    virtual bool class_part(uint32_t id, void** out);
};

// INTEGER held as a signed 32-bit number; it takes one sub-identifier as an index whether or not
// implied is set.
class CPmsInteger : public CPmsValueBase {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_integer(this); }
    IPmsValue* clone(int32_t* err) override;
    int32_t assign(IPmsValue* other) override;
    void clear() override { value_ = 0; }
    uint16_t get_type() override { return PMS_INTEGER; }
    bool equals(IPmsValue* other) override;
    int32_t get_int32(int32_t* err) override;
    int32_t to_text(IPmsBuffer* buffer) override;
    int32_t set_int32(int32_t value) override;
    int32_t set_from_text(const char* text) override;
    uint32_t get_length() override { return 1; }
    uint32_t index_length(bool) override { return 1; }
    int32_t append_to_oid(IPmsOid* oid, bool implied) override;
    int32_t to_oid(IPmsOid* oid, bool implied) override;
    int32_t from_oid(IPmsOid* oid, bool implied, int32_t count) override;

protected:
    bool class_part(uint32_t id, void** out) override;

private:
    // Cleared to 0 by clear.
    int32_t value_ = 0;
};

// Unsigned 32-bit value shared by Gauge32 and its subclasses Counter32 and TimeTicks, which differ
// from it only in type, visitor method and make_same.
class CPmsGauge32 : public CPmsValueBase {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_gauge32(this); }
    IPmsValue* clone(int32_t* err) override;
    int32_t assign(IPmsValue* other) override;
    void clear() override { value_ = 0; }
    uint16_t get_type() override { return PMS_GAUGE32; }
    bool equals(IPmsValue* other) override;
    uint32_t get_uint32(int32_t* err) override;
    int32_t to_text(IPmsBuffer* buffer) override;
    int32_t set_uint32(uint32_t value) override;
    int32_t set_from_text(const char* text) override;
    uint32_t get_length() override { return 1; }
    uint32_t index_length(bool) override { return 1; }
    int32_t append_to_oid(IPmsOid* oid, bool implied) override;
    int32_t to_oid(IPmsOid* oid, bool implied) override;
    int32_t from_oid(IPmsOid* oid, bool implied, int32_t count) override;

protected:
    // Overridden by each subclass that inherits clone from this class, so the copy made has the
    // same class as the original.
    virtual CPmsGauge32* make_same() const;
    bool class_part(uint32_t id, void** out) override;

private:
    // Set by the decoder through set_uint32 for every tag that read_unsigned reads.
    uint32_t value_ = 0;
};

// Gauge32 storage and operations under the Counter32 tag.
class CPmsCounter32 : public CPmsGauge32 {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_counter32(this); }
    uint16_t get_type() override { return PMS_COUNTER32; }

protected:
    CPmsGauge32* make_same() const override;
    bool class_part(uint32_t id, void** out) override;
};

// Gauge32 storage and operations under the TimeTicks tag; the decoder reads a v1 trap time stamp
// into one.
class CPmsTimeTicks : public CPmsGauge32 {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_timeticks(this); }
    uint16_t get_type() override { return PMS_TIMETICKS; }

protected:
    CPmsGauge32* make_same() const override;
    bool class_part(uint32_t id, void** out) override;
};

// 64-bit counter kept as two 32-bit halves; the decoder fills it with set_high32 and then
// set_low32.
class CPmsCounter64 : public CPmsValueBase {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_counter64(this); }
    IPmsValue* clone(int32_t* err) override;
    int32_t assign(IPmsValue* other) override;
    void clear() override { high_ = low_ = 0; }
    uint16_t get_type() override { return PMS_COUNTER64; }
    bool equals(IPmsValue* other) override;
    uint32_t get_uint32(int32_t* err) override;
    int32_t to_text(IPmsBuffer* buffer) override;
    uint32_t get_high32(int32_t* err) override;
    uint32_t get_low32(int32_t* err) override;
    int32_t set_uint32(uint32_t value) override;
    int32_t set_from_text(const char* text) override;
    int32_t set_high32(uint32_t value) override;
    int32_t set_low32(uint32_t value) override;
    uint32_t get_length() override { return 1; }
    uint32_t index_length(bool) override { return 1; }

protected:
    bool class_part(uint32_t id, void** out) override;

private:
    // Upper 32 bits; for example 0x0000000100000002 is held as high_ = 1 and low_ = 2.
    uint32_t high_ = 0;
    uint32_t low_ = 0;
};

// NULL has no contents, so both its length and its index length are 0.
class CPmsNull : public CPmsValueBase {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_null(this); }
    IPmsValue* clone(int32_t* err) override;
    int32_t assign(IPmsValue* other) override;
    void clear() override {}
    uint16_t get_type() override { return PMS_NULL; }
    bool equals(IPmsValue* other) override;
    uint32_t get_length() override { return 0; }
    uint32_t index_length(bool) override { return 0; }

protected:
    bool class_part(uint32_t id, void** out) override;
};

// One class for the three exception kinds; the value has no contents, and its type is the tag
// given at construction.
class CPmsException : public CPmsValueBase {
public:
    explicit CPmsException(uint16_t type = PMS_NO_SUCH_OBJECT) : type_(type) {}
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_exception(this); }
    IPmsValue* clone(int32_t* err) override;
    int32_t assign(IPmsValue* other) override;
    void clear() override {}
    uint16_t get_type() override { return type_; }
    bool equals(IPmsValue* other) override;
    uint32_t get_length() override { return 0; }
    uint32_t index_length(bool) override { return 0; }

protected:
    bool class_part(uint32_t id, void** out) override;

private:
    // One of the exception tags; nothing here checks it, and get_type returns it unchanged.
    uint16_t type_;
};

// Octet-string family: bytes in a vector growing in steps of 128.
class CPmsOctetString : public CPmsValueBase {
public:
    // Starts empty with no storage; length_ and capacity_ are 0 until bytes are stored.
    CPmsOctetString() = default;
    // Copying is deleted because the object owns data_.
    CPmsOctetString(const CPmsOctetString&) = delete;
    CPmsOctetString& operator=(const CPmsOctetString&) = delete;
    // Frees the bytes it owns.
    ~CPmsOctetString();
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_octet_string(this); }
    IPmsValue* clone(int32_t* err) override;
    int32_t assign(IPmsValue* other) override;
    void clear() override;
    uint16_t get_type() override { return PMS_OCTET_STRING; }
    bool equals(IPmsValue* other) override;
    int32_t to_text(IPmsBuffer* buffer) override;
    const uint8_t* get_raw(uint32_t* length, int32_t* err) override;
    int32_t set_from_text(const char* text) override;
    int32_t set_raw(const uint8_t* data, uint32_t count) override;
    uint32_t get_length() override { return length_; }
    // A 4-byte string takes 5 sub-identifiers as an index (its length, then one per byte), or 4
    // when implied.
    uint32_t index_length(bool implied) override { return length_ + (implied ? 0 : 1); }
    uint32_t get_element(uint32_t index, int32_t* err) override;
    int32_t append_to_oid(IPmsOid* oid, bool implied) override;
    int32_t to_oid(IPmsOid* oid, bool implied) override;
    int32_t from_oid(IPmsOid* oid, bool implied, int32_t count) override;

    // Direct, non-virtual access for code that holds the concrete class; the pointer is valid only
    // until the bytes are next stored.
    const uint8_t* bytes() const { return data_; }
    uint32_t byte_count() const { return length_; }

protected:
    // Each subclass overrides this so that the inherited clone copies into an object of the same
    // class.
    virtual CPmsOctetString* make_same() const;
    bool class_part(uint32_t id, void** out) override;
    // 0 for a growable string, else the fixed byte count.
    virtual uint32_t fixed_size() const { return 0; }
    // Shared storage step; fixed_size tells it whether the byte count is fixed for the class.
    int32_t store(const uint8_t* data, uint32_t count);
    int32_t append_octets(IPmsOid* oid, bool implied);
    int32_t read_octets(IPmsOid* oid, uint32_t first, bool implied, int32_t count);

    // Owned storage; capacity_ is its allocated size and length_ the bytes in use.
    uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
};

// Opaque keeps the octet-string storage and visitor and changes only its type, so a visitor treats
// it as an octet string.
class CPmsOpaque : public CPmsOctetString {
public:
    uint16_t get_type() override { return PMS_OPAQUE; }

protected:
    CPmsOctetString* make_same() const override;
    bool class_part(uint32_t id, void** out) override;
};

// IpAddress: fixed 4 bytes, which can also be read and set as one 32-bit number.
class CPmsIpAddress : public CPmsOctetString {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_ip_address(this); }
    uint16_t get_type() override { return PMS_IP_ADDRESS; }
    uint32_t get_uint32(int32_t* err) override;
    int32_t to_text(IPmsBuffer* buffer) override;
    int32_t set_uint32(uint32_t value) override;
    int32_t set_from_text(const char* text) override;
    int32_t from_oid(IPmsOid* oid, bool implied, int32_t count) override;
    int32_t init_storage() override;

protected:
    CPmsOctetString* make_same() const override;
    bool class_part(uint32_t id, void** out) override;
    // Four bytes; init_storage prepares them before a value is read into the object.
    uint32_t fixed_size() const override { return 4; }
};

// IPv6 address, fixed at 16 bytes.
class CPmsIpv6Address : public CPmsOctetString {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_ipv6_address(this); }
    uint16_t get_type() override { return PMS_IPV6_ADDRESS; }
    int32_t to_text(IPmsBuffer* buffer) override;
    int32_t set_from_text(const char* text) override;
    int32_t from_oid(IPmsOid* oid, bool implied, int32_t count) override;
    int32_t init_storage() override;

protected:
    CPmsOctetString* make_same() const override;
    bool class_part(uint32_t id, void** out) override;
    uint32_t fixed_size() const override { return 16; }
};

// IPX address, fixed at 12 bytes; as an index it takes 14 sub-identifiers, or 13 when implied.
class CPmsIpxAddress : public CPmsOctetString {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_ipx_address(this); }
    uint16_t get_type() override { return PMS_IPX_ADDRESS; }
    int32_t to_text(IPmsBuffer* buffer) override;
    int32_t set_from_text(const char* text) override;
    uint16_t get_uint16(int32_t* err) override;
    int32_t set_uint16(uint16_t value) override;
    uint32_t index_length(bool implied) override { return implied ? 13 : 14; }
    int32_t append_to_oid(IPmsOid* oid, bool implied) override;
    int32_t from_oid(IPmsOid* oid, bool implied, int32_t count) override;
    int32_t init_storage() override;

protected:
    CPmsOctetString* make_same() const override;
    bool class_part(uint32_t id, void** out) override;
    uint32_t fixed_size() const override { return 12; }
};

// Derives from IpAddress but overrides the fixed size with 6 bytes and adds a 16-bit part through
// get_uint16 and set_uint16.
class CPmsIpv4Prefix : public CPmsIpAddress {
public:
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_ipv4_prefix(this); }
    uint16_t get_type() override { return PMS_IPV4_PREFIX; }
    int32_t to_text(IPmsBuffer* buffer) override;
    int32_t set_from_text(const char* text) override;
    uint16_t get_uint16(int32_t* err) override;
    int32_t set_uint16(uint16_t value) override;
    // Takes 8 sub-identifiers as an index, or 7 when implied.
    uint32_t index_length(bool implied) override { return implied ? 7 : 8; }
    int32_t append_to_oid(IPmsOid* oid, bool implied) override;
    int32_t from_oid(IPmsOid* oid, bool implied, int32_t count) override;
    int32_t init_storage() override;

protected:
    CPmsOctetString* make_same() const override;
    bool class_part(uint32_t id, void** out) override;
    uint32_t fixed_size() const override { return 6; }
};

// OBJECT IDENTIFIER, kept as dotted text with a cached sub-identifier count.
class CPmsOid : public IPmsOid, public CPmsValueBase {
public:
    // IPmsValue
    int32_t accept(IPmsValueVisitor* v) override { return v->visit_oid(this); }
    // The covariant return type satisfies both IPmsValue::clone and IPmsOid::clone at once.
    CPmsOid* clone(int32_t* err) override;
    int32_t assign(IPmsValue* other) override;
    void clear() override;
    uint16_t get_type() override { return PMS_OID; }
    bool equals(IPmsValue* other) override;
    // Returns the same object seen as IPmsOid, so one allocation serves both interfaces.
    IPmsOid* as_oid() override { return this; }
    bool is_valid() override;
    uint32_t get_uint32(int32_t* err) override;
    int32_t to_text(IPmsBuffer* buffer) override;
    const uint8_t* get_raw(uint32_t* length, int32_t* err) override;
    int32_t set_uint32(uint32_t value) override;
    int32_t set_from_text(const char* text) override;
    int32_t set_raw(const uint8_t* data, uint32_t count) override;
    uint32_t get_length() override;
    // For example "1.3.6" has 3 sub-identifiers and takes 4 as an index, or 3 when implied.
    uint32_t index_length(bool implied) override { return get_length() + (implied ? 0 : 1); }
    uint32_t get_element(uint32_t index, int32_t* err) override;
    int32_t append_to_oid(IPmsOid* oid, bool implied) override;
    int32_t to_oid(IPmsOid* oid, bool implied) override;
    int32_t from_oid(IPmsOid* oid, bool implied, int32_t count) override;

    // IPmsOid
    int32_t compare_text(const char* text, int32_t* err) override;
    int32_t compare(IPmsOid* other, int32_t* err) override;
    int32_t strip_prefix_text(const char* text) override;
    int32_t strip_prefix(IPmsOid* other) override;
    int32_t append_text(const char* text) override;
    int32_t append_number(uint32_t number) override;
    int32_t append_oid(IPmsOid* other) override;
    int32_t append_value_text(const char* text, uint16_t type, bool implied) override;
    int32_t append_value(IPmsValue* value, bool implied) override;
    IPmsOid* pop_prefix_new(uint32_t n, int32_t* err) override;
    int32_t pop_prefix_into(IPmsOid* target, uint32_t n) override;
    uint32_t pop_front_number(int32_t* err) override;
    IPmsBuffer* pop_prefix_text_new(uint32_t n, int32_t* err) override;
    int32_t pop_prefix_text(IPmsBuffer* buffer, uint32_t n) override;
    IPmsValue* pop_value_new(uint16_t type, bool implied, int32_t count, int32_t* err) override;
    int32_t pop_value(IPmsValue* value, bool implied, int32_t count) override;
    int32_t remove(uint32_t start, int32_t n) override;
    IPmsValue* get_value_new(uint16_t type, bool implied, int32_t* err) override;
    int32_t get_value(IPmsValue* value, bool implied) override;
    int32_t set_from_value(IPmsValue* value, bool implied) override;

    // The dotted text as stored, with no copy made.
    const CPmcString& text() const { return text_; }
    // Replaces the text by count bytes known to hold n sub-identifiers.
    void set_text_counted(const char* text, uint32_t length, int32_t n);

    // Gets the concrete object behind an IPmsOid; the decoder uses it to write text and count in
    // one call.
    static CPmsOid* from(IPmsOid* oid);

protected:
    bool class_part(uint32_t id, void** out) override;

private:
    // The byte offset where sub-identifier k begins; the text length when k is the count.
    uint32_t offset_of(uint32_t k) const;
    // Removes the first n sub-identifiers (all when n is at least the count).
    void drop_front(uint32_t n);

    CPmcString text_;
    // Cached so that get_length does not have to count dots; set_text_counted takes it from the
    // caller.
    int32_t count_ = 0;
};

// Valid only for identifiers that are CPmsOid objects; the static cast does no check, and the
// result reaches IPmsValue through the CPmsValueBase part.
inline IPmsValue* pms_value_of(IPmsOid* oid) { return oid ? static_cast<CPmsOid*>(oid) : nullptr; }
inline void pms_release_oid(IPmsOid* oid) {
    if (oid) static_cast<CPmsOid*>(oid)->release();
}
