// The SNMP value classes and their factories.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "pms_value.h"

namespace {

// Stores a status code only when the caller passed somewhere to put it; every method in this file
// reports through this helper, so a null err pointer is always allowed.
inline void set_err(int32_t* err, int32_t v) {
    if (err) *err = v;
}

// Leading blanks, an optional sign and digits, saturating like the C library's atol.
int64_t read_decimal(const char* text) {
    // Example: "  -12" skips the blanks, records the sign, reads 12, and returns -12; any
    // character other than a digit ends the number.
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        // Once the running value reaches 2^40, further digits are consumed but no longer added, so
        // a long digit string cannot overflow int64; callers then clamp the result to their own
        // range.
        if (value < (int64_t(1) << 40)) value = value * 10 + (*p - '0');
        ++p;
    }
    return negative ? -value : value;
}

// Every numeric and address to_text method ends here, so a null buffer is reported uniformly as -2
// instead of being dereferenced.
int32_t text_to_buffer(IPmsBuffer* buffer, const char* text) {
    if (!buffer) return -2;
    return buffer->assign_text(text);
}

// Gives the OID's value-side view, whose get_element and get_length the from_oid readers use to
// walk its numbers one at a time.
IPmsValue* value_of(IPmsOid* oid) { return pms_value_of(oid); }

}  // namespace


// ---- CPmsValueBase defaults

void CPmsValueBase::query_interface(uint32_t id, void** out) {
    // With no output slot there is nothing to report; otherwise *out is cleared first, so an id
    // that no class_part claims leaves the caller with null.
    if (!out) return;
    *out = nullptr;
    // The two base ids are answered here for every class; any other id goes to the virtual
    // class_part, where each subclass claims its own id and may hand off to its parent.
    if (id == PMS_IID_VALUE)
        *out = static_cast<IPmsValue*>(this);
    else if (id == PMS_IID_VALUE_BASE)
        *out = this;
    else
        class_part(id, out);
}

// The base claims no class-specific id.
bool CPmsValueBase::class_part(uint32_t, void**) { return false; }

int32_t CPmsValueBase::get_int32(int32_t* err) {
    // The accessors returning -5 mark an operation the value's type does not support; each
    // subclass overrides only the ones that make sense for it, and the returned number is a
    // filler, never a real value.
    set_err(err, -5);
    return -1;
}

uint32_t CPmsValueBase::get_uint32(int32_t* err) {
    set_err(err, -5);
    return 0xFFFFFFFFu;
}

// Allocates a fresh buffer and fills it through the virtual to_text, so every type gets this
// method once it implements to_text; ownership of the buffer passes to the caller.
IPmsBuffer* CPmsValueBase::to_text_new(int32_t* err) {
    auto* b = new (std::nothrow) CPmsBuffer;
    if (!b) {
        set_err(err, -3);
        return nullptr;
    }
    int32_t r = to_text(b);
    // On failure the half-filled buffer is destroyed and the to_text status is passed on, so the
    // caller receives either a filled buffer with err 0 or null with the cause.
    if (r != 0) {
        b->destroy();
        set_err(err, r);
        return nullptr;
    }
    set_err(err, 0);
    return b;
}

const uint8_t* CPmsValueBase::get_raw(uint32_t*, int32_t* err) {
    set_err(err, -5);
    return nullptr;
}

// Same pattern as to_text_new, but filled through to_bytes, which in turn depends on get_raw.
IPmsBuffer* CPmsValueBase::to_bytes_new(int32_t* err) {
    auto* b = new (std::nothrow) CPmsBuffer;
    if (!b) {
        set_err(err, -3);
        return nullptr;
    }
    int32_t r = to_bytes(b);
    if (r != 0) {
        b->destroy();
        set_err(err, r);
        return nullptr;
    }
    set_err(err, 0);
    return b;
}

int32_t CPmsValueBase::to_bytes(IPmsBuffer* buffer) {
    if (!buffer) return -2;
    uint32_t length = 0;
    int32_t e = 0;
    // Types that do not override get_raw fail here with -5, so only types exposing raw storage can
    // produce bytes.
    const uint8_t* p = get_raw(&length, &e);
    if (e != 0) return e;
    return buffer->assign(p, length);
}

uint16_t CPmsValueBase::get_uint16(int32_t* err) {
    set_err(err, -5);
    return 0xFFFF;
}

uint32_t CPmsValueBase::get_high32(int32_t* err) {
    set_err(err, -5);
    return 0xFFFFFFFFu;
}

uint32_t CPmsValueBase::get_low32(int32_t* err) {
    set_err(err, -5);
    return 0xFFFFFFFFu;
}

int32_t CPmsValueBase::set_from_text_buffer(IPmsBuffer* buffer) {
    if (!buffer) return -2;
    // The buffer's data is handed over as a C string, so the text ends at its first zero byte for
    // parsers such as the octet string's strlen-based one.
    return set_from_text(reinterpret_cast<const char*>(buffer->data()));
}

int32_t CPmsValueBase::set_from_bytes(IPmsBuffer* buffer) {
    if (!buffer) return -2;
    // Takes the buffer's data and length as they are, so zero bytes inside the data survive,
    // unlike the text path.
    return set_raw(buffer->data(), buffer->length());
}

uint32_t CPmsValueBase::get_element(uint32_t, int32_t* err) {
    set_err(err, -5);
    return 0xFFFFFFFFu;
}

template <class T>
static IPmsValue* clone_of(IPmsValue* self, T* copy, int32_t* err) {
    // Receives the result of a nothrow new, so null here means allocation failed.
    if (!copy) {
        set_err(err, -3);
        return nullptr;
    }
    // Storage is prepared before copying, so fixed-size types have their bytes allocated when
    // assign writes them; on any failure the half-built copy is released and null is returned.
    int32_t r = copy->init_storage();
    if (r == 0) r = copy->assign(self);
    if (r != 0) {
        copy->release();
        set_err(err, r);
        return nullptr;
    }
    set_err(err, 0);
    return copy;
}

// ---- INTEGER

IPmsValue* CPmsInteger::clone(int32_t* err) { return clone_of(this, new (std::nothrow) CPmsInteger, err); }

int32_t CPmsInteger::assign(IPmsValue* other) {
    // Assignment requires the same SNMP type; an INTEGER cannot take a Gauge32 even though both
    // hold 32 bits.
    if (!other || other->get_type() != get_type()) return -2;
    value_ = other->get_int32(nullptr);
    return 0;
}

bool CPmsInteger::equals(IPmsValue* other) {
    return other && other->get_type() == get_type() && other->get_int32(nullptr) == value_;
}

int32_t CPmsInteger::get_int32(int32_t* err) {
    set_err(err, 0);
    return value_;
}

int32_t CPmsInteger::to_text(IPmsBuffer* buffer) {
    char text[16];
    // Sixteen bytes hold the longest int32 text, "-2147483648", plus its terminator.
    std::snprintf(text, sizeof text, "%d", value_);
    return text_to_buffer(buffer, text);
}

int32_t CPmsInteger::set_int32(int32_t value) {
    value_ = value;
    return 0;
}

int32_t CPmsInteger::set_from_text(const char* text) {
    if (!text) return -2;
    int64_t v = read_decimal(text);
    // Example: "3000000000" reads as 3000000000 and is clamped to INT32_MAX, 2147483647;
    // out-of-range text is clamped rather than rejected.
    value_ = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    return 0;
}

int32_t CPmsInteger::append_to_oid(IPmsOid* oid, bool) {
    if (!oid) return -2;
    // The value becomes a single OID number through its 32-bit pattern, so -1 is appended as
    // 4294967295; the implied flag has no effect on one number.
    return oid->append_number(static_cast<uint32_t>(value_));
}

int32_t CPmsInteger::to_oid(IPmsOid* oid, bool) {
    if (!oid) return -2;
    // Replaces the OID's content through its value view; the result depends on how that view's
    // set_uint32 treats existing numbers.
    return value_of(oid)->set_uint32(static_cast<uint32_t>(value_));
}

int32_t CPmsInteger::from_oid(IPmsOid* oid, bool, int32_t) {
    if (!oid) return -2;
    // The value is cleared first, so if the OID has no first element the error is returned and the
    // value stays cleared.
    clear();
    int32_t e = 0;
    uint32_t v = value_of(oid)->get_element(0, &e);
    if (e != 0) return e;
    value_ = static_cast<int32_t>(v);
    return 0;
}

bool CPmsInteger::class_part(uint32_t id, void** out) {
    // INTEGER has no parent class part, so unknown ids stop here.
    if (id != pms_iid_of(PMS_INTEGER)) return false;
    *out = this;
    return true;
}

// ---- Gauge32, Counter32, TimeTicks

CPmsGauge32* CPmsGauge32::make_same() const { return new (std::nothrow) CPmsGauge32; }
// Counter32 and TimeTicks reuse all of Gauge32's storage and conversions; make_same lets the
// shared clone build an object of the caller's actual class.
CPmsGauge32* CPmsCounter32::make_same() const { return new (std::nothrow) CPmsCounter32; }
CPmsGauge32* CPmsTimeTicks::make_same() const { return new (std::nothrow) CPmsTimeTicks; }

IPmsValue* CPmsGauge32::clone(int32_t* err) { return clone_of(this, make_same(), err); }

int32_t CPmsGauge32::assign(IPmsValue* other) {
    // The type test uses the virtual get_type, so a Counter32 cannot be assigned from a Gauge32
    // although they share this code.
    if (!other || other->get_type() != get_type()) return -2;
    value_ = other->get_uint32(nullptr);
    return 0;
}

bool CPmsGauge32::equals(IPmsValue* other) {
    return other && other->get_type() == get_type() && other->get_uint32(nullptr) == value_;
}

uint32_t CPmsGauge32::get_uint32(int32_t* err) {
    set_err(err, 0);
    return value_;
}

int32_t CPmsGauge32::to_text(IPmsBuffer* buffer) {
    char text[16];
    // "%u" prints the full unsigned range; the largest value, 4294967295, needs 11 of the 16
    // bytes.
    std::snprintf(text, sizeof text, "%u", value_);
    return text_to_buffer(buffer, text);
}

int32_t CPmsGauge32::set_uint32(uint32_t value) {
    value_ = value;
    return 0;
}

int32_t CPmsGauge32::set_from_text(const char* text) {
    if (!text) return -2;
    // Signed texts keep their 32-bit pattern; the full unsigned range is accepted.
    int64_t v = read_decimal(text);
    // Example: "-1" reads as -1, passes both clamps and is stored as 0xFFFFFFFF; "5000000000" is
    // clamped to 4294967295, and anything below INT32_MIN is clamped to INT32_MIN before the cast.
    if (v > INT64_C(0xFFFFFFFF)) v = INT64_C(0xFFFFFFFF);
    if (v < INT32_MIN) v = INT32_MIN;
    value_ = static_cast<uint32_t>(v);
    return 0;
}

int32_t CPmsGauge32::append_to_oid(IPmsOid* oid, bool) {
    if (!oid) return -2;
    return oid->append_number(value_);
}

int32_t CPmsGauge32::to_oid(IPmsOid* oid, bool) {
    if (!oid) return -2;
    return value_of(oid)->set_uint32(value_);
}

int32_t CPmsGauge32::from_oid(IPmsOid* oid, bool, int32_t) {
    if (!oid) return -2;
    // As for INTEGER, the value is cleared before reading, so a failed read leaves it cleared.
    clear();
    int32_t e = 0;
    uint32_t v = value_of(oid)->get_element(0, &e);
    if (e != 0) return e;
    value_ = v;
    return 0;
}

bool CPmsGauge32::class_part(uint32_t id, void** out) {
    if (id != pms_iid_of(PMS_GAUGE32)) return false;
    *out = this;
    return true;
}

bool CPmsCounter32::class_part(uint32_t id, void** out) {
    // Unclaimed ids fall through to Gauge32's part, so a Counter32 also answers the Gauge32 id
    // with itself.
    if (id != pms_iid_of(PMS_COUNTER32)) return CPmsGauge32::class_part(id, out);
    *out = this;
    return true;
}

bool CPmsTimeTicks::class_part(uint32_t id, void** out) {
    if (id != pms_iid_of(PMS_TIMETICKS)) return CPmsGauge32::class_part(id, out);
    *out = this;
    return true;
}

// ---- Counter64

IPmsValue* CPmsCounter64::clone(int32_t* err) { return clone_of(this, new (std::nothrow) CPmsCounter64, err); }

int32_t CPmsCounter64::assign(IPmsValue* other) {
    if (!other || other->get_type() != get_type()) return -2;
    // The 64-bit value is copied as its two 32-bit halves through the other value's accessors.
    high_ = other->get_high32(nullptr);
    low_ = other->get_low32(nullptr);
    return 0;
}

bool CPmsCounter64::equals(IPmsValue* other) {
    return other && other->get_type() == get_type() && other->get_high32(nullptr) == high_ &&
           other->get_low32(nullptr) == low_;
}

// The 32-bit view of a Counter64 is its low half, so high bits are dropped here without an error.
uint32_t CPmsCounter64::get_uint32(int32_t* err) {
    set_err(err, 0);
    return low_;
}

uint32_t CPmsCounter64::get_high32(int32_t* err) {
    set_err(err, 0);
    return high_;
}

uint32_t CPmsCounter64::get_low32(int32_t* err) {
    set_err(err, 0);
    return low_;
}

int32_t CPmsCounter64::to_text(IPmsBuffer* buffer) {
    // Example: high_ = 1 and low_ = 0 give 4294967296.
    uint64_t v = (static_cast<uint64_t>(high_) << 32) | low_;
    char text[24];
    // Digits are produced least significant first and written backwards from the end of the array;
    // 24 bytes hold the 20 digits of the largest uint64 plus the terminator.
    char* p = text + sizeof text;
    *--p = 0;
    // The do-while writes one digit even when the value is zero, so zero prints as "0".
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    return text_to_buffer(buffer, p);
}

int32_t CPmsCounter64::set_uint32(uint32_t value) {
    // Setting from 32 bits clears the high half so the full 64-bit value equals the argument.
    high_ = 0;
    low_ = value;
    return 0;
}

int32_t CPmsCounter64::set_from_text(const char* text) {
    if (!text) return -2;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        // Only plain decimal digits are accepted: signs, blanks or any other character make the
        // whole call fail with -2 and leave the value unchanged.
        if (*p < '0' || *p > '9') return -2;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    // Example: "4294967296" is 2^32, giving high_ = 1 and low_ = 0.
    high_ = static_cast<uint32_t>(v >> 32);
    low_ = static_cast<uint32_t>(v);
    return 0;
}

int32_t CPmsCounter64::set_high32(uint32_t value) {
    high_ = value;
    return 0;
}

int32_t CPmsCounter64::set_low32(uint32_t value) {
    low_ = value;
    return 0;
}

bool CPmsCounter64::class_part(uint32_t id, void** out) {
    if (id != pms_iid_of(PMS_COUNTER64)) return false;
    *out = this;
    return true;
}

// ---- NULL and the exception values

IPmsValue* CPmsNull::clone(int32_t* err) { return clone_of(this, new (std::nothrow) CPmsNull, err); }

int32_t CPmsNull::assign(IPmsValue* other) {
    // NULL carries no data, so assignment only checks the type.
    if (!other || other->get_type() != get_type()) return -2;
    return 0;
}

bool CPmsNull::equals(IPmsValue* other) { return other && other->get_type() == get_type(); }

bool CPmsNull::class_part(uint32_t id, void** out) {
    if (id != pms_iid_of(PMS_NULL)) return false;
    *out = this;
    return true;
}

IPmsValue* CPmsException::clone(int32_t* err) { return clone_of(this, new (std::nothrow) CPmsException(type_), err); }

int32_t CPmsException::assign(IPmsValue* other) {
    // The type check means the source always has the same exception type, so copying type_ keeps
    // it as it was.
    if (!other || other->get_type() != get_type()) return -2;
    type_ = other->get_type();
    return 0;
}

// Exception values of the same type are always equal, since they carry nothing else.
bool CPmsException::equals(IPmsValue* other) { return other && other->get_type() == get_type(); }

bool CPmsException::class_part(uint32_t id, void** out) {
    // Each exception type answers one shared interface id, unlike the other classes, which use
    // pms_iid_of of their own type.
    if (id != PMS_IID_EXCEPTION) return false;
    *out = this;
    return true;
}

// ---- octet-string family

CPmsOctetString::~CPmsOctetString() { pmc_free_small(data_, capacity_); }

// Each address class makes an empty object of its own class, so clone preserves the exact type,
// and with it fixed_size and init_storage, through the shared octet-string code.
CPmsOctetString* CPmsOctetString::make_same() const { return new (std::nothrow) CPmsOctetString; }
CPmsOctetString* CPmsOpaque::make_same() const { return new (std::nothrow) CPmsOpaque; }
CPmsOctetString* CPmsIpAddress::make_same() const { return new (std::nothrow) CPmsIpAddress; }
CPmsOctetString* CPmsIpv6Address::make_same() const { return new (std::nothrow) CPmsIpv6Address; }
CPmsOctetString* CPmsIpxAddress::make_same() const { return new (std::nothrow) CPmsIpxAddress; }
CPmsOctetString* CPmsIpv4Prefix::make_same() const { return new (std::nothrow) CPmsIpv4Prefix; }

int32_t CPmsOctetString::store(const uint8_t* data, uint32_t count) {
    // Memory grows only when the new data does not fit; it never shrinks, so capacity_ can stay
    // above length_.
    if (count > capacity_) {
        // Capacity is rounded up to the next multiple of 128 strictly above count; for example,
        // 200 bytes get 256, and exactly 128 bytes also get 256.
        uint64_t cap = (static_cast<uint64_t>(count) / 128 + 1) * 128;
        if (cap > UINT32_MAX) return -3;
        auto* block = static_cast<uint8_t*>(pmc_alloc_small(static_cast<size_t>(cap)));
        if (!block) return -3;
        // Data is copied into the new block before the old one is freed, so a source that lies
        // inside the current storage stays readable during the copy.
        if (count) std::memcpy(block, data, count);
        pmc_free_small(data_, capacity_);
        data_ = block;
        capacity_ = static_cast<uint32_t>(cap);
        length_ = count;
        return 0;
    }
    // memmove is used because the source may overlap the current storage, for instance bytes taken
    // from this object's own get_raw.
    if (count) std::memmove(data_, data, count);
    length_ = count;
    return 0;
}

IPmsValue* CPmsOctetString::clone(int32_t* err) { return clone_of(this, make_same(), err); }

int32_t CPmsOctetString::assign(IPmsValue* other) {
    if (!other || other->get_type() != get_type()) return -2;
    void* part = nullptr;
    // The other value's octet-string part is reached through query_interface, which yields the
    // shared base for every class in this family.
    other->query_interface(pms_iid_of(PMS_OCTET_STRING), &part);
    if (!part) return -2;
    auto* o = static_cast<CPmsOctetString*>(part);
    // Self-assignment is a no-op.
    if (o == this) return 0;
    return store(o->data_, o->length_);
}

void CPmsOctetString::clear() {
    // Fixed-size types keep their length and zero their bytes, so the address stays well formed;
    // variable strings just become empty, and their capacity is kept.
    if (fixed_size()) {
        if (data_) std::memset(data_, 0, length_);
    } else {
        length_ = 0;
    }
}

bool CPmsOctetString::equals(IPmsValue* other) {
    if (!other || other->get_type() != get_type()) return false;
    void* part = nullptr;
    other->query_interface(pms_iid_of(PMS_OCTET_STRING), &part);
    if (!part) return false;
    auto* o = static_cast<CPmsOctetString*>(part);
    // Values are equal when type, length and bytes match; memcmp is skipped for empty strings,
    // whose data pointer may be null.
    return o->length_ == length_ && (length_ == 0 || std::memcmp(o->data_, data_, length_) == 0);
}

int32_t CPmsOctetString::to_text(IPmsBuffer* buffer) {
    if (!buffer) return -2;
    // For the plain octet string the text form is its raw bytes, whatever they contain.
    return buffer->assign(data_, length_);
}

const uint8_t* CPmsOctetString::get_raw(uint32_t* length, int32_t* err) {
    if (!length) {
        set_err(err, -2);
        return nullptr;
    }
    *length = length_;
    set_err(err, 0);
    return data_;
}

// A null text empties the string instead of failing.
int32_t CPmsOctetString::set_from_text(const char* text) {
    if (!text) {
        length_ = 0;
        return 0;
    }
    return store(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
}

int32_t CPmsOctetString::set_raw(const uint8_t* data, uint32_t count) {
    // Fixed-size types accept only data of exactly fixed_size() bytes and reject a null pointer;
    // variable strings treat null data as an empty value.
    if (uint32_t fixed = fixed_size()) {
        if (count != fixed || !data) return -2;
        return store(data, count);
    }
    if (!data) {
        length_ = 0;
        return 0;
    }
    return store(data, count);
}

uint32_t CPmsOctetString::get_element(uint32_t index, int32_t* err) {
    // Out-of-range indexes fail with -2 and return 0xFFFFFFFF; valid elements are the bytes 0 to
    // 255.
    if (index >= length_) {
        set_err(err, -2);
        return 0xFFFFFFFFu;
    }
    set_err(err, 0);
    return data_[index];
}

int32_t CPmsOctetString::append_octets(IPmsOid* oid, bool implied) {
    int32_t r = 0;
    // Unless implied, the length comes first; for example, the bytes 'a','b' append 2.97.98, and
    // implied appends 97.98; the loop stops at the first failed append.
    if (!implied) r = oid->append_number(length_);
    for (uint32_t i = 0; r == 0 && i < length_; ++i) r = oid->append_number(data_[i]);
    return r;
}

int32_t CPmsOctetString::append_to_oid(IPmsOid* oid, bool implied) {
    if (!oid) return -2;
    return append_octets(oid, implied);
}

int32_t CPmsOctetString::to_oid(IPmsOid* oid, bool implied) {
    if (!oid) return -2;
    // The OID is emptied first, so after success it holds exactly this string's encoding.
    value_of(oid)->clear();
    return append_to_oid(oid, implied);
}

// Reads count bytes from element first on; elements above 255 do not fit.
int32_t CPmsOctetString::read_octets(IPmsOid* oid, uint32_t first, bool, int32_t count) {
    // The bytes are collected in a local vector and stored only after every element checks out, so
    // a failing read leaves the stored bytes as before.
    IPmsValue* src = value_of(oid);
    std::vector<uint8_t> bytes;
    uint32_t n = static_cast<uint32_t>(count);
    uint32_t available = src->get_length();
    // The reservation is capped at the OID's length, so a large count does not reserve more than
    // the OID can supply.
    bytes.reserve(n < available ? n : available);
    for (uint32_t i = 0; i < n; ++i) {
        int32_t e = 0;
        uint32_t v = src->get_element(first + i, &e);
        if (e != 0) return e;
        if (v > 255) return -401;
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return store(bytes.data(), n);
}

int32_t CPmsOctetString::from_oid(IPmsOid* oid, bool implied, int32_t count) {
    if (!oid) return -2;
    clear();
    IPmsValue* src = value_of(oid);
    // total counts every number in the OID, and the implied count is capped by it; example: count
    // -1 with four numbers reads all four from element 0.
    uint32_t total = src->get_length();
    if (implied) {
        uint32_t n = (count < 0 || static_cast<uint32_t>(count) > total) ? total : static_cast<uint32_t>(count);
        return read_octets(oid, 0, implied, static_cast<int32_t>(n));
    }
    int32_t e = 0;
    uint32_t n = src->get_element(0, &e);
    if (e != 0) return e;
    if (total < n) return -401;
    return read_octets(oid, 1, implied, static_cast<int32_t>(n));
}

bool CPmsOctetString::class_part(uint32_t id, void** out) {
    if (id != pms_iid_of(PMS_OCTET_STRING)) return false;
    *out = static_cast<CPmsOctetString*>(this);
    return true;
}

bool CPmsOpaque::class_part(uint32_t id, void** out) {
    // Unclaimed ids fall through to the octet-string part, so an Opaque is also reachable as an
    // octet string.
    if (id != pms_iid_of(PMS_OPAQUE)) return CPmsOctetString::class_part(id, out);
    *out = this;
    return true;
}

// Reads a fixed-size address: marker (or 0 for none), then the length unless implied.
static int32_t read_fixed(CPmsOctetString* self, IPmsOid* oid, bool implied, uint32_t marker, uint32_t size,
                          int32_t (CPmsOctetString::*reader)(IPmsOid*, uint32_t, bool, int32_t)) {
    IPmsValue* src = value_of(oid);
    uint32_t first = 0;
    int32_t e = 0;
    if (marker) {
        // Example: an IPX encoding 5.12.b0..b11, not implied, checks marker 5, then length 12, and
        // reads the 12 bytes from element 2.
        uint32_t m = src->get_element(first++, &e);
        if (e != 0) return e;
        if (m != marker) return -401;
    }
    if (!implied) {
        uint32_t n = src->get_element(first++, &e);
        if (e != 0) return e;
        if (n != size) return -401;
    }
    // The reader is passed as a member pointer so the call goes through the given class's
    // read_octets, checking each byte and storing the count on success.
    return (self->*reader)(oid, first, implied, static_cast<int32_t>(size));
}

// IpAddress
int32_t CPmsIpAddress::init_storage() {
    static const uint8_t zeros[16] = {};
    // Storage starts zero-filled at the fixed size, so the data_ indexing in the methods below
    // always has bytes to address.
    return store(zeros, fixed_size());
}

uint32_t CPmsIpAddress::get_uint32(int32_t* err) {
    set_err(err, 0);
    return (static_cast<uint32_t>(data_[0]) << 24) | (static_cast<uint32_t>(data_[1]) << 16) |
           (static_cast<uint32_t>(data_[2]) << 8) | data_[3];
}

int32_t CPmsIpAddress::set_uint32(uint32_t value) {
    data_[0] = static_cast<uint8_t>(value >> 24);
    data_[1] = static_cast<uint8_t>(value >> 16);
    data_[2] = static_cast<uint8_t>(value >> 8);
    data_[3] = static_cast<uint8_t>(value);
    return 0;
}

int32_t CPmsIpAddress::to_text(IPmsBuffer* buffer) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", data_[0], data_[1], data_[2], data_[3]);
    return text_to_buffer(buffer, text);
}

int32_t CPmsIpAddress::set_from_text(const char* text) {
    // The value is cleared before parsing; since octets are written as they are validated, a later
    // bad octet can leave earlier ones set.
    clear();
    if (!text) return -2;
    int a[4];
    // sscanf requires four dot-separated integers; anything after the fourth is ignored, and each
    // octet must then be 0 to 255.
    if (std::sscanf(text, "%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]) != 4) return -2;
    for (int i = 0; i < 4; ++i) {
        if (a[i] < 0 || a[i] > 255) return -2;
        data_[i] = static_cast<uint8_t>(a[i]);
    }
    return 0;
}

int32_t CPmsIpAddress::from_oid(IPmsOid* oid, bool implied, int32_t) {
    if (!oid) return -2;
    clear();
    // A plain IPv4 address has no marker; unless implied, its length must be 4.
    return read_fixed(this, oid, implied, 0, 4, &CPmsIpAddress::read_octets);
}

bool CPmsIpAddress::class_part(uint32_t id, void** out) {
    // Unclaimed ids fall through to the octet-string part.
    if (id != pms_iid_of(PMS_IP_ADDRESS)) return CPmsOctetString::class_part(id, out);
    *out = static_cast<CPmsIpAddress*>(this);
    return true;
}

// IPv6 address
int32_t CPmsIpv6Address::init_storage() {
    static const uint8_t zeros[16] = {};
    // IPv6 addresses always hold 16 bytes, zero at creation.
    return store(zeros, 16);
}

int32_t CPmsIpv6Address::to_text(IPmsBuffer* buffer) {
    char text[48];
    unsigned g[8];
    // Pairs of bytes form eight 16-bit groups, most significant byte first.
    for (int i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(data_[2 * i]) << 8) | data_[2 * i + 1];
    // Groups print in lowercase hex without leading zeros or zero-run compression, so an all-zero
    // address prints as "0:0:0:0:0:0:0:0".
    std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    return text_to_buffer(buffer, text);
}

int32_t CPmsIpv6Address::set_from_text(const char* text) {
    clear();
    if (!text) return -2;
    unsigned g[8];
    // All eight groups must be present; the shortened "::" form yields fewer fields and fails, and
    // each group must fit in 16 bits.
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x:%x:%x", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7]) != 8)
        return -2;
    for (int i = 0; i < 8; ++i) {
        if (g[i] > 0xFFFF) return -2;
        data_[2 * i] = static_cast<uint8_t>(g[i] >> 8);
        data_[2 * i + 1] = static_cast<uint8_t>(g[i]);
    }
    return 0;
}

int32_t CPmsIpv6Address::from_oid(IPmsOid* oid, bool implied, int32_t) {
    if (!oid) return -2;
    clear();
    // IPv6 has no marker; unless implied, its length must be 16.
    return read_fixed(this, oid, implied, 0, 16, &CPmsIpv6Address::read_octets);
}

bool CPmsIpv6Address::class_part(uint32_t id, void** out) {
    if (id != pms_iid_of(PMS_IPV6_ADDRESS)) return CPmsOctetString::class_part(id, out);
    *out = this;
    return true;
}

// IPX address: network (4), node (6), socket (2, most significant first)
int32_t CPmsIpxAddress::init_storage() {
    static const uint8_t zeros[16] = {};
    // An IPX address is 12 bytes: network 0 to 3, node 4 to 9, socket 10 and 11.
    return store(zeros, 12);
}

int32_t CPmsIpxAddress::to_text(IPmsBuffer* buffer) {
    char text[48];
    const uint8_t* d = data_;
    // Example: network 00000001, node 0000000000aa, socket 0x451 print as
    // "00000001:0000000000aa/451".
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x/%x", d[0], d[1], d[2], d[3], d[4], d[5],
                  d[6], d[7], d[8], d[9], (static_cast<unsigned>(d[10]) << 8) | d[11]);
    return text_to_buffer(buffer, text);
}

int32_t CPmsIpxAddress::set_from_text(const char* text) {
    clear();
    if (!text) return -2;
    unsigned f[11];
    // Each network and node field reads at most two hex digits; all eleven fields must be present,
    // and the socket may not exceed 0xFFFF.
    if (std::sscanf(text, "%2x%2x%2x%2x:%2x%2x%2x%2x%2x%2x/%x", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7],
                    &f[8], &f[9], &f[10]) != 11)
        return -2;
    if (f[10] > 0xFFFF) return -2;
    for (int i = 0; i < 10; ++i) data_[i] = static_cast<uint8_t>(f[i]);
    data_[10] = static_cast<uint8_t>(f[10] >> 8);
    data_[11] = static_cast<uint8_t>(f[10]);
    return 0;
}

uint16_t CPmsIpxAddress::get_uint16(int32_t* err) {
    set_err(err, 0);
    // The 16-bit view of an IPX address is its socket.
    return static_cast<uint16_t>((data_[10] << 8) | data_[11]);
}

int32_t CPmsIpxAddress::set_uint16(uint16_t value) {
    data_[10] = static_cast<uint8_t>(value >> 8);
    data_[11] = static_cast<uint8_t>(value);
    return 0;
}

int32_t CPmsIpxAddress::append_to_oid(IPmsOid* oid, bool implied) {
    if (!oid) return -2;
    // The IPX encoding starts with the marker 5 before the usual octets; from_oid expects that
    // marker back.
    int32_t r = oid->append_number(5);
    return r ? r : append_octets(oid, implied);
}

int32_t CPmsIpxAddress::from_oid(IPmsOid* oid, bool implied, int32_t) {
    if (!oid) return -2;
    clear();
    // Marker 5 and, unless implied, length 12 must match, or -401 is returned.
    return read_fixed(this, oid, implied, 5, 12, &CPmsIpxAddress::read_octets);
}

bool CPmsIpxAddress::class_part(uint32_t id, void** out) {
    // Unclaimed ids fall through to the octet-string part.
    if (id != PMS_IID_IPX_ADDRESS) return CPmsOctetString::class_part(id, out);
    *out = this;
    return true;
}

// IPv4 prefix: the address, then the prefix length (16 bits, most significant first)
int32_t CPmsIpv4Prefix::init_storage() {
    static const uint8_t zeros[16] = {};
    // Six bytes: four of address, then a 16-bit prefix length.
    return store(zeros, 6);
}

int32_t CPmsIpv4Prefix::to_text(IPmsBuffer* buffer) {
    char text[40];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d/%d", data_[0], data_[1], data_[2], data_[3], (data_[4] << 8) | data_[5]);
    return text_to_buffer(buffer, text);
}

int32_t CPmsIpv4Prefix::set_from_text(const char* text) {
    clear();
    if (!text) return -2;
    int a[5];
    if (std::sscanf(text, "%d.%d.%d.%d/%d", &a[0], &a[1], &a[2], &a[3], &a[4]) != 5) return -2;
    for (int i = 0; i < 4; ++i) {
        if (a[i] < 0 || a[i] > 255) return -2;
        data_[i] = static_cast<uint8_t>(a[i]);
    }
    // The prefix length only has to fit in 16 bits; values above 32 are not rejected here.
    if (a[4] < 0 || a[4] > 0xFFFF) return -2;
    data_[4] = static_cast<uint8_t>(a[4] >> 8);
    data_[5] = static_cast<uint8_t>(a[4]);
    return 0;
}

uint16_t CPmsIpv4Prefix::get_uint16(int32_t* err) {
    set_err(err, 0);
    // The 16-bit view of a prefix is its prefix length.
    return static_cast<uint16_t>((data_[4] << 8) | data_[5]);
}

int32_t CPmsIpv4Prefix::set_uint16(uint16_t value) {
    data_[4] = static_cast<uint8_t>(value >> 8);
    data_[5] = static_cast<uint8_t>(value);
    return 0;
}

int32_t CPmsIpv4Prefix::append_to_oid(IPmsOid* oid, bool implied) {
    if (!oid) return -2;
    // The prefix encoding starts with the marker 1; from_oid checks for it with a size of 6.
    int32_t r = oid->append_number(1);
    return r ? r : append_octets(oid, implied);
}

int32_t CPmsIpv4Prefix::from_oid(IPmsOid* oid, bool implied, int32_t) {
    if (!oid) return -2;
    clear();
    return read_fixed(this, oid, implied, 1, 6, &CPmsIpv4Prefix::read_octets);
}

bool CPmsIpv4Prefix::class_part(uint32_t id, void** out) {
    // Unclaimed ids go first to the IpAddress part and from there to the octet-string part.
    if (id != PMS_IID_IPV4_PREFIX) return CPmsIpAddress::class_part(id, out);
    *out = this;
    return true;
}

// ---- factories

IPmsValue* create_value(uint16_t type, int32_t* err) {
    // Types not listed fail with -2 before anything is allocated; the three exception types share
    // one class that keeps the type it was made with.
    CPmsValueBase* v = nullptr;
    switch (type) {
        case PMS_INTEGER: v = new (std::nothrow) CPmsInteger; break;
        case PMS_OCTET_STRING: v = new (std::nothrow) CPmsOctetString; break;
        case PMS_NULL: v = new (std::nothrow) CPmsNull; break;
        case PMS_OID: v = new (std::nothrow) CPmsOid; break;
        case PMS_IP_ADDRESS: v = new (std::nothrow) CPmsIpAddress; break;
        case PMS_COUNTER32: v = new (std::nothrow) CPmsCounter32; break;
        case PMS_GAUGE32: v = new (std::nothrow) CPmsGauge32; break;
        case PMS_TIMETICKS: v = new (std::nothrow) CPmsTimeTicks; break;
        case PMS_OPAQUE: v = new (std::nothrow) CPmsOpaque; break;
        case PMS_COUNTER64: v = new (std::nothrow) CPmsCounter64; break;
        case PMS_IPV6_ADDRESS: v = new (std::nothrow) CPmsIpv6Address; break;
        case PMS_NO_SUCH_OBJECT:
        case PMS_NO_SUCH_INSTANCE:
        case PMS_END_OF_MIB_VIEW: v = new (std::nothrow) CPmsException(type); break;
        case PMS_IPV4_PREFIX: v = new (std::nothrow) CPmsIpv4Prefix; break;
        case PMS_IPX_ADDRESS: v = new (std::nothrow) CPmsIpxAddress; break;
        default: set_err(err, -2); return nullptr;
    }
    if (!v) {
        set_err(err, -3);
        return nullptr;
    }
    // init_storage runs once for every new value, so fixed-size types start with zeroed bytes of
    // the right length; if it fails the object is released and its error returned.
    int32_t r = v->init_storage();
    if (r != 0) {
        v->release();
        set_err(err, r);
        return nullptr;
    }
    set_err(err, 0);
    return v;
}

IPmsValue* create_value_from_int32(int32_t number, uint16_t type, int32_t* err) {
    int32_t e = 0;
    IPmsValue* v = create_value(type, &e);
    // Setting goes through the virtual setter, so types without set_int32 fail and the half-made
    // value is released; if creation failed, e still holds its code.
    if (v && (e = v->set_int32(number)) != 0) {
        v->release();
        v = nullptr;
    }
    set_err(err, e);
    return v;
}

IPmsValue* create_value_from_uint32(uint32_t number, uint16_t type, int32_t* err) {
    int32_t e = 0;
    IPmsValue* v = create_value(type, &e);
    // Same as the int32 form; types such as IpAddress accept the number as their byte pattern.
    if (v && (e = v->set_uint32(number)) != 0) {
        v->release();
        v = nullptr;
    }
    set_err(err, e);
    return v;
}

IPmsValue* create_value_from_text(const char* text, uint16_t type, int32_t* err) {
    if (!text) {
        set_err(err, -2);
        return nullptr;
    }
    int32_t e = 0;
    IPmsValue* v = create_value(type, &e);
    if (v) {
        e = v->set_from_text(text);
        // A parse can succeed yet leave a value that is_valid rejects; both cases release the
        // value and report an error.
        if (e == 0 && !v->is_valid()) e = -2;
        if (e != 0) {
            v->release();
            v = nullptr;
        }
    }
    set_err(err, e);
    return v;
}

IPmsOid* create_oid(int32_t* err) {
    auto* oid = new (std::nothrow) CPmsOid;
    // An OID made here skips create_value, so init_storage is not called for it.
    set_err(err, oid ? 0 : -3);
    return oid;
}

IPmsOid* create_oid_from_text(const char* text, int32_t* err) {
    IPmsValue* v = create_value_from_text(text, PMS_OID, err);
    // The OID type is parsed through the shared text path and its OID view returned; errors pass
    // through err unchanged.
    return v ? v->as_oid() : nullptr;
}

IPmsValue* create_counter64(uint32_t high, uint32_t low, int32_t* err) {
    IPmsValue* v = create_value(PMS_COUNTER64, err);
    if (v) {
        // The counter is built with its high and low halves set directly; creation errors come
        // through err.
        v->set_high32(high);
        v->set_low32(low);
    }
    return v;
}
