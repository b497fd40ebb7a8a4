// CPmsOid: object identifiers kept as canonical dotted text.
#include <cstdio>
#include <cstring>
#include <new>

#include "pms_value.h"

namespace {

inline void set_err(int32_t* err, int32_t v) {
    if (err) *err = v;
}

// Counts sub-identifiers as dots plus one without checking digits: "1.3.6" gives 3, and empty text
// gives 0.
uint32_t count_subids(const char* text, uint32_t length) {
    if (length == 0) return 0;
    uint32_t dots = 0;
    for (uint32_t i = 0; i < length; ++i)
        if (text[i] == '.') ++dots;
    return dots + 1;
}

// Digits are produced least significant first into tmp and then reversed into out. The do-while
// makes 0 come out as "0", and 12 bytes cover the 10 digits of any uint32_t. For example, 305
// writes "305" and returns 3.
int format_number(char* out, uint32_t n) {
    char tmp[12];
    int len = 0;
    do {
        tmp[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    for (int i = 0; i < len; ++i) out[i] = tmp[len - 1 - i];
    out[len] = 0;
    return len;
}

}  // namespace

// An unchecked static_cast; the methods below read another object's text_ through it.
CPmsOid* CPmsOid::from(IPmsOid* oid) { return static_cast<CPmsOid*>(oid); }

bool CPmsOid::class_part(uint32_t id, void** out) {
    if (id != pms_iid_of(PMS_OID) && id != PMS_OID) return false;
    *out = this;
    return true;
}

// count_ keeps n only if text_ took all length bytes. Otherwise -1 marks the count as unknown, so
// get_length recounts it later.
void CPmsOid::set_text_counted(const char* text, uint32_t length, int32_t n) {
    text_.assign(text, length);
    count_ = text_.length() == length ? n : -1;
}

// A length mismatch after copying is taken as an allocation failure and reported as -3.
CPmsOid* CPmsOid::clone(int32_t* err) {
    auto* copy = new (std::nothrow) CPmsOid;
    if (!copy) {
        set_err(err, -3);
        return nullptr;
    }
    copy->text_.assign(text_);
    copy->count_ = count_;
    if (copy->text_.length() != text_.length()) {
        copy->release();
        set_err(err, -3);
        return nullptr;
    }
    set_err(err, 0);
    return copy;
}

// The copied text's count is not carried over; -1 makes get_length recount it.
int32_t CPmsOid::assign(IPmsValue* other) {
    if (!other || other->get_type() != PMS_OID) return -2;
    IPmsOid* o = other->as_oid();
    if (!o) return -2;
    text_.assign(from(o)->text_);
    count_ = -1;
    return 0;
}

void CPmsOid::clear() {
    text_.assign("");
    count_ = 0;
}

bool CPmsOid::equals(IPmsValue* other) {
    if (!other || other->get_type() != PMS_OID) return false;
    IPmsOid* o = other->as_oid();
    return o && from(o)->text_ == text_;
}

// Empty text is valid. Each sub-identifier is one or more digits, and a leading 0 must stand
// alone; sub-identifiers are separated by single dots. "1.3.06" fails because '6' follows a lone
// '0', and "1." fails at the top of the loop when i reaches n.
bool CPmsOid::is_valid() {
    const char* p = text_.c_str();
    uint32_t n = text_.length();
    if (n == 0) return true;
    uint32_t i = 0;
    while (true) {
        if (i >= n || p[i] < '0' || p[i] > '9') return false;
        if (p[i] == '0') {
            ++i;
        } else {
            while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
        }
        if (i == n) return true;
        if (p[i] != '.') return false;
        ++i;
    }
}

// Parses only the leading digits, so "1.3" gives 1 and empty text gives 0. err is always set to 0.
uint32_t CPmsOid::get_uint32(int32_t* err) {
    uint32_t v = 0;
    for (const char* p = text_.c_str(); *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
    set_err(err, 0);
    return v;
}

int32_t CPmsOid::to_text(IPmsBuffer* buffer) {
    if (!buffer) return -2;
    return buffer->assign(text_.c_str(), text_.length());
}

const uint8_t* CPmsOid::get_raw(uint32_t* length, int32_t* err) {
    if (!length) {
        set_err(err, -2);
        return nullptr;
    }
    *length = text_.length();
    set_err(err, 0);
    return reinterpret_cast<const uint8_t*>(text_.c_str());
}

int32_t CPmsOid::set_uint32(uint32_t value) {
    char text[12];
    int len = format_number(text, value);
    text_.assign(text, static_cast<uint32_t>(len));
    count_ = 1;
    return 0;
}

int32_t CPmsOid::set_from_text(const char* text) {
    text_.assign(text ? text : "");
    count_ = -1;
    return 0;
}

int32_t CPmsOid::set_raw(const uint8_t* data, uint32_t count) {
    if (!data) return -2;
    text_.assign(reinterpret_cast<const char*>(data), count);
    count_ = -1;
    return 0;
}

// Counts lazily. A negative count_ is recomputed from the text and cached.
uint32_t CPmsOid::get_length() {
    if (count_ < 0) count_ = static_cast<int32_t>(count_subids(text_.c_str(), text_.length()));
    return static_cast<uint32_t>(count_);
}

// Returns the index of the first character of sub-identifier k by skipping k dots. For "1.3.6",
// k=2 gives 4 and k=0 gives 0; if there are fewer than k dots, the text length is returned.
uint32_t CPmsOid::offset_of(uint32_t k) const {
    const char* p = text_.c_str();
    uint32_t n = text_.length();
    uint32_t i = 0;
    while (k > 0 && i < n) {
        if (p[i++] == '.') --k;
    }
    return k > 0 ? n : i;
}

// Empty text gives -8 and an index past the end gives -7; both return 0xFFFFFFFF.
uint32_t CPmsOid::get_element(uint32_t index, int32_t* err) {
    if (text_.is_empty()) {
        set_err(err, -8);
        return 0xFFFFFFFFu;
    }
    if (index >= get_length()) {
        set_err(err, -7);
        return 0xFFFFFFFFu;
    }
    uint32_t v = 0;
    for (const char* p = text_.c_str() + offset_of(index); *p >= '0' && *p <= '9'; ++p)
        v = v * 10 + static_cast<uint32_t>(*p - '0');
    set_err(err, 0);
    return v;
}

// In the non-implied form the sub-identifier count is written first, so "1.3" appended to an empty
// identifier gives "2.1.3".
int32_t CPmsOid::append_to_oid(IPmsOid* oid, bool implied) {
    if (!oid) return -2;
    if (!implied) {
        int32_t r = oid->append_number(get_length());
        if (r != 0) return r;
    }
    return oid->append_oid(this);
}

// When writing into itself, the text is copied first, because clear would otherwise wipe the
// source before it is appended.
int32_t CPmsOid::to_oid(IPmsOid* oid, bool implied) {
    if (!oid) return -2;
    if (oid == this) {
        CPmsOid copy;
        copy.text_.assign(text_);
        copy.count_ = count_;
        clear();
        return copy.append_to_oid(this, implied);
    }
    from(oid)->clear();
    return append_to_oid(oid, implied);
}

// Rebuilds this identifier from the front of oid, copying the source first if it is this object.
// In the non-implied form element 0 gives the count, and -401 is returned when the source's total
// length is below it; for example, "2.1.3" yields "1.3". In the implied form a negative count
// takes every sub-identifier.
int32_t CPmsOid::from_oid(IPmsOid* oid, bool implied, int32_t count) {
    if (!oid) return -2;
    CPmsOid* src = from(oid);
    CPmsOid copy;
    if (src == this) {
        copy.text_.assign(text_);
        src = &copy;
    }
    clear();
    uint32_t first = 0;
    uint32_t n;
    if (implied) {
        n = count < 0 ? src->get_length() : static_cast<uint32_t>(count);
    } else {
        int32_t e = 0;
        n = src->get_element(0, &e);
        if (e != 0) return e;
        if (src->get_length() < n) return -401;
        first = 1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        int32_t e = 0;
        uint32_t v = src->get_element(first + i, &e);
        if (e != 0) return e;
        append_number(v);
    }
    return 0;
}

// ---- IPmsOid

int32_t CPmsOid::compare_text(const char* text, int32_t* err) {
    if (!text) {
        set_err(err, -2);
        return -1;
    }
    set_err(err, 0);
    const unsigned char* a = reinterpret_cast<const unsigned char*>(text_.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    while (*a && *b && *a == *b) ++a, ++b;
    // Compares bytes, not numbers. It returns 0 when equal, 1 when this text is a dot-bounded
    // prefix of text, 2 when text is such a prefix of this one, and 3 or 4 when this sorts before
    // or after. So "1.10" against "1.9" gives 3, and "1.3" against "1.30" also gives 3.
    if (*a && *b) return *a < *b ? 3 : 4;
    if (!*a && !*b) return 0;
    if (!*a) return *b == '.' ? 1 : 3;
    return *a == '.' ? 2 : 4;
}

int32_t CPmsOid::compare(IPmsOid* other, int32_t* err) {
    if (!other) {
        set_err(err, -2);
        return -1;
    }
    return compare_text(from(other)->text_.c_str(), err);
}

// n at or past the length clears everything. Otherwise the text is erased through the dot after
// sub-identifier n-1, so "1.3.6" with n=1 becomes "3.6". get_length runs first, so count_ is known
// before it is reduced.
void CPmsOid::drop_front(uint32_t n) {
    if (n == 0) return;
    if (n >= get_length()) {
        clear();
        return;
    }
    text_.erase(0, offset_of(n));
    count_ -= static_cast<int32_t>(n);
}

// Strips only when text equals this identifier or is a dot-bounded prefix of it (codes 0 or 2);
// anything else gives -2.
int32_t CPmsOid::strip_prefix_text(const char* text) {
    if (!text) return -2;
    int32_t c = compare_text(text, nullptr);
    if (c != 0 && c != 2) return -2;
    drop_front(count_subids(text, static_cast<uint32_t>(std::strlen(text))));
    return 0;
}

int32_t CPmsOid::strip_prefix(IPmsOid* other) {
    if (!other) return -2;
    CPmsOid* o = from(other);
    int32_t c = compare_text(o->text_.c_str(), nullptr);
    if (c != 0 && c != 2) return -2;
    drop_front(o->get_length());
    return 0;
}

// Joins with a dot unless the identifier is empty. The text is not checked, so the count becomes
// unknown.
int32_t CPmsOid::append_text(const char* text) {
    if (!text || !*text) return 0;
    if (!text_.is_empty()) text_.append('.');
    text_.append(text);
    count_ = -1;
    return 0;
}

// 13 bytes hold a dot, 10 digits and the zero. A short append is reported as -3, and the count is
// bumped only when it is already known.
int32_t CPmsOid::append_number(uint32_t number) {
    char text[13];
    int len = 0;
    if (!text_.is_empty()) text[len++] = '.';
    len += format_number(text + len, number);
    uint32_t before = text_.length();
    text_.append(text, static_cast<uint32_t>(len));
    if (text_.length() != before + static_cast<uint32_t>(len)) {
        count_ = -1;
        return -3;
    }
    if (count_ >= 0) ++count_;
    return 0;
}

// Self-append works from a copy of the text. The counts are summed only when both are known;
// otherwise the result is -1.
int32_t CPmsOid::append_oid(IPmsOid* other) {
    if (!other) return -2;
    CPmsOid* o = from(other);
    if (o->text_.is_empty()) return 0;
    int32_t add = o->count_ >= 0 ? o->count_ : -1;
    if (o == this) {
        CPmcString copy(text_);
        text_.append('.');
        text_.append(copy);
    } else {
        if (!text_.is_empty()) text_.append('.');
        text_.append(o->text_);
    }
    count_ = (count_ >= 0 && add >= 0) ? count_ + add : -1;
    return 0;
}

// The temporary value is released on every path after it is created, and the parse or append error
// is returned.
int32_t CPmsOid::append_value_text(const char* text, uint16_t type, bool implied) {
    if (!text) return -2;
    int32_t e = 0;
    IPmsValue* v = create_value(type, &e);
    if (!v) return e;
    e = v->set_from_text(text);
    if (e == 0) e = append_value(v, implied);
    v->release();
    return e;
}

int32_t CPmsOid::append_value(IPmsValue* value, bool implied) {
    if (!value) return -2;
    return value->append_to_oid(this, implied);
}

IPmsOid* CPmsOid::pop_prefix_new(uint32_t n, int32_t* err) {
    auto* target = new (std::nothrow) CPmsOid;
    if (!target) {
        set_err(err, -3);
        return nullptr;
    }
    int32_t r = pop_prefix_into(target, n);
    if (r != 0) {
        target->release();
        set_err(err, r);
        return nullptr;
    }
    set_err(err, 0);
    return target;
}

// Moves the first n sub-identifiers, with n clamped to the length, into target and removes them
// here. When target is this object, the result is empty.
int32_t CPmsOid::pop_prefix_into(IPmsOid* target, uint32_t n) {
    if (!target) return -2;
    CPmsOid* t = from(target);
    uint32_t total = get_length();
    if (n > total) n = total;
    if (t == this) {
        // The identifier keeps its first n sub-identifiers and loses them again.
        clear();
        return 0;
    }
    // end is the offset of the dot that closes sub-identifier n: for "1.3.6" with n=2, offset_of
    // gives 4, so end is 3 and the prefix is "1.3".
    uint32_t end = n >= total ? text_.length() : offset_of(n) - 1;
    // offset_of(0) is 0, so the subtraction above wraps; end is forced back to 0.
    if (n == 0) end = 0;
    t->text_.assign(text_.c_str(), end);
    if (t->text_.length() != end) return -3;
    t->count_ = static_cast<int32_t>(n);
    drop_front(n);
    return 0;
}

// On error this returns 0xFFFFFFFF with err set and leaves the identifier unchanged.
uint32_t CPmsOid::pop_front_number(int32_t* err) {
    int32_t e = 0;
    uint32_t v = get_element(0, &e);
    set_err(err, e);
    if (e != 0) return 0xFFFFFFFFu;
    drop_front(1);
    return v;
}

IPmsBuffer* CPmsOid::pop_prefix_text_new(uint32_t n, int32_t* err) {
    auto* b = new (std::nothrow) CPmsBuffer;
    if (!b) {
        set_err(err, -3);
        return nullptr;
    }
    int32_t r = pop_prefix_text(b, n);
    if (r != 0) {
        b->destroy();
        set_err(err, r);
        return nullptr;
    }
    set_err(err, 0);
    return b;
}

int32_t CPmsOid::pop_prefix_text(IPmsBuffer* buffer, uint32_t n) {
    if (!buffer) return -2;
    uint32_t total = get_length();
    if (n > total) n = total;
    uint32_t end = n == 0 ? 0 : n >= total ? text_.length() : offset_of(n) - 1;
    // The buffer is filled before anything is dropped, so a failed assign leaves the identifier
    // intact.
    int32_t r = buffer->assign(text_.c_str(), end);
    if (r != 0) return r;
    drop_front(n);
    return 0;
}

IPmsValue* CPmsOid::pop_value_new(uint16_t type, bool implied, int32_t count, int32_t* err) {
    int32_t e = 0;
    IPmsValue* v = create_value(type, &e);
    if (!v) {
        set_err(err, e);
        return nullptr;
    }
    e = pop_value(v, implied, count);
    if (e != 0) {
        v->release();
        set_err(err, e);
        return nullptr;
    }
    set_err(err, 0);
    return v;
}

// After the value parses itself from the front, this drops count sub-identifiers when implied with
// an explicit count, and otherwise the length the value reports for its index.
int32_t CPmsOid::pop_value(IPmsValue* value, bool implied, int32_t count) {
    if (!value) return -2;
    int32_t r = value->from_oid(this, implied, count);
    if (r != 0) return r;
    drop_front(implied && count != -1 ? static_cast<uint32_t>(count) : value->index_length(implied));
    return 0;
}

int32_t CPmsOid::remove(uint32_t start, int32_t n) {
    uint32_t total = get_length();
    if (start >= total) return -2;
    // The sum is formed in 64 bits so that start+n cannot wrap.
    uint32_t stop = (n < 0 || static_cast<uint64_t>(start) + static_cast<uint32_t>(n) >= total)
                        ? total
                        : start + static_cast<uint32_t>(n);
    if (stop == start) return 0;
    if (start == 0) {
        drop_front(stop);
        return 0;
    }
    uint32_t b = offset_of(start);
    if (stop == total) {
        // Erasing from b-1 also removes the dot before the tail, so "1.3.6" with start 2 becomes
        // "1.3".
        text_.erase(b - 1);
    } else {
        text_.erase(b, offset_of(stop) - b);
    }
    count_ = static_cast<int32_t>(total - (stop - start));
    return 0;
}

IPmsValue* CPmsOid::get_value_new(uint16_t type, bool implied, int32_t* err) {
    int32_t e = 0;
    IPmsValue* v = create_value(type, &e);
    if (!v) {
        set_err(err, e);
        return nullptr;
    }
    e = get_value(v, implied);
    if (e != 0) {
        v->release();
        set_err(err, e);
        return nullptr;
    }
    set_err(err, 0);
    return v;
}

// Reads a value from the front without consuming anything, unlike pop_value.
int32_t CPmsOid::get_value(IPmsValue* value, bool implied) {
    if (!value) return -2;
    return value->from_oid(this, implied, -1);
}

int32_t CPmsOid::set_from_value(IPmsValue* value, bool implied) {
    if (!value) return -2;
    return value->to_oid(this, implied);
}
