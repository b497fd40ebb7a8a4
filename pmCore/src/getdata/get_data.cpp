// CPmcGetData: open a device address, collect bindings, then get, set or walk.
#include <cstring>
#include <new>

#include "../net/address_provider.h"
#include "../session/request_session.h"
#include "request_target.h"
#include "pmc_get_data.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// Fallback community when the registry gives no usable value.
constexpr const char* kDefaultCommunity = "vortex";

// Object identifiers in numeric order: 0 equal, 1 b lies below a, 2 a lies below b, 3 a before
// b, 4 a after b.
int32_t compare_numeric(IPmsOid* a, IPmsOid* b) {
    IPmsValue* va = pms_value_of(a);
    IPmsValue* vb = pms_value_of(b);
    uint32_t na = va->get_length(), nb = vb->get_length();
    for (uint32_t i = 0; i < na && i < nb; ++i) {
        uint32_t x = va->get_element(i, nullptr), y = vb->get_element(i, nullptr);
        if (x != y) return x < y ? 3 : 4;
    }
    if (na == nb) return 0;
    return na < nb ? 1 : 2;
}

// One request target whose single PDU is reused: open sets them up, the add calls add bindings,
// and get, set and walk send that PDU. The answer is then read back from the same PDU, whose
// bindings are taken out by the reading calls. open must come first, since every other call
// returns -2 without a PDU.
class CPmcGetData final : public IPmcGetData {
public:
    CPmcGetData() = default;
    CPmcGetData(const CPmcGetData&) = delete;
    CPmcGetData& operator=(const CPmcGetData&) = delete;

    void release() override { destroy(1); }
    int32_t set_community(const char* text) override;
    int32_t open(const char* address, int32_t kind, uint16_t port, int32_t version, const char* security_name,
                 int32_t security_level, int32_t auth_protocol, int32_t priv_protocol, const char* auth_pass_phrase,
                 const char* priv_pass_phrase, const char* context_name, int32_t timeout_ms, int32_t retries,
                 uint32_t max_size) override;
    int32_t add_oid(const char* oid, bool scalar) override;
    int32_t add_oid_integer(const char* oid, const char* instance, int32_t number) override;
    int32_t set() override;
    int32_t walk(IPmcWalkHandler* handler, const char* root) override;
    int32_t get_string(char* buffer, uint32_t size) override;
    int32_t get_integers(int32_t* numbers, int32_t count) override;
    int32_t get_integer(int32_t* number) override;
    int32_t get_address_kind(const char* address, int32_t* kind) override;
    void destroy(uint32_t flags) override;
    int32_t get_answer(IPmcWalkHandler* handler) override;

private:
    ~CPmcGetData() = default;
    IPmsSnmpTarget* target() { return t_.target(); }
    int32_t exchange(int32_t type);
    int32_t get(IPmsVarBind** first);

    pmc::RequestTarget t_;
};

// Bit 1 of flags deletes the object; otherwise only the target state is released.
void CPmcGetData::destroy(uint32_t flags) {
    t_.release();
    if (flags & 1) delete this;
}

int32_t CPmcGetData::set_community(const char* text) { return t_.set_community(text); }

int32_t CPmcGetData::open(const char* address, int32_t kind, uint16_t port, int32_t version, const char* security_name,
                          int32_t security_level, int32_t auth_protocol, int32_t priv_protocol,
                          const char* auth_pass_phrase, const char* priv_pass_phrase, const char* context_name,
                          int32_t timeout_ms, int32_t retries, uint32_t max_size) {
    return t_.open(address, kind, port, version, security_name, security_level, auth_protocol, priv_protocol,
                   auth_pass_phrase, priv_pass_phrase, context_name, timeout_ms, retries, max_size);
}

// With scalar set, ".0" is appended to name the instance. The binding has no value, as a GET
// needs.
int32_t CPmcGetData::add_oid(const char* text, bool scalar) {
    if (!t_.pdu) return -2;
    int32_t e = 0;
    IPmsOid* oid = create_oid_from_text(text, &e);
    if (!oid) return e ? e : -2;
    if (scalar) {
        int32_t r = oid->append_text("0");
        if (r != 0) {
            pms_release_oid(oid);
            return r;
        }
    }
    return t_.pdu->add_var_bind(oid, nullptr);
}

// Builds a binding carrying an INTEGER value, as a SET needs. The instance is appended only when
// non-empty. On any failure both the identifier and the value are released here.
int32_t CPmcGetData::add_oid_integer(const char* text, const char* instance, int32_t number) {
    if (!t_.pdu) return -2;
    int32_t e = 0;
    IPmsOid* oid = create_oid_from_text(text, &e);
    if (!oid) return e ? e : -2;
    IPmsValue* value = create_value_from_int32(number, PMS_INTEGER, &e);
    if (!value) {
        pms_release_oid(oid);
        return e ? e : -3;
    }
    int32_t r = 0;
    if (instance && *instance) r = oid->append_text(instance);
    if (r == 0) r = t_.pdu->add_var_bind(oid, value);
    if (r != 0) {
        pms_release_oid(oid);
        value->release();
    }
    return r;
}

// Sends the member PDU with the given type through a new dispatcher, which is released after the
// call. The answer replaces the PDU's contents. A dispatcher that cannot be made always gives -3.
int32_t CPmcGetData::exchange(int32_t type) {
    if (!t_.pdu || !target()) return -2;
    t_.pdu->set_type(type);
    int32_t e = 0;
    pmc::SessionDispatcher* d = pmc::create_session_dispatcher(&e);
    if (!d) return -3;
    int32_t r = d->send_sync(t_.pdu, target());
    d->release();
    return r;
}

int32_t CPmcGetData::set() {
    int32_t r = exchange(PMS_PDU_SET);
    if (r != 0) return r;
    // Any refusal by the agent (noSuchName, noAccess, notWritable, ...) is a failure.
    return t_.pdu->get_error_status() != 0 ? -7 : 0;
}

// GET, then the first binding taken out of the answer.
int32_t CPmcGetData::get(IPmsVarBind** first) {
    *first = nullptr;
    // -7 covers both an agent error status and an answer without bindings. The popped binding
    // belongs to the caller, who must release it.
    int32_t r = exchange(PMS_PDU_GET);
    if (r != 0) return r;
    if (t_.pdu->get_error_status() != 0) return -7;
    *first = t_.pdu->pop_var_bind_object();
    return *first ? 0 : -7;
}

int32_t CPmcGetData::get_integer(int32_t* number) {
    if (!number) return -2;
    IPmsVarBind* b = nullptr;
    int32_t r = get(&b);
    if (r != 0) return r;
    IPmsValue* v = b->get_value();
    *number = v ? v->get_int32(nullptr) : -1;
    b->release();
    return 0;
}

int32_t CPmcGetData::get_integers(int32_t* numbers, int32_t count) {
    // With count 0 or less, the GET is still sent but nothing is read.
    if (!numbers && count > 0) return -2;
    int32_t r = exchange(PMS_PDU_GET);
    if (r != 0) return r;
    if (t_.pdu->get_error_status() != 0) return -7;
    for (int32_t i = 0; i < count; ++i) {
        IPmsVarBind* b = t_.pdu->pop_var_bind_object();
        // When fewer bindings come back than asked, -7 is returned, with the numbers before that
        // point already written.
        if (!b) return -7;
        IPmsValue* v = b->get_value();
        numbers[i] = v ? v->get_int32(nullptr) : -1;
        b->release();
    }
    return 0;
}

// Copies the first binding's value as text into buffer with a terminating zero. A buffer that is
// too small gives -2 and is left unwritten. An empty text gives 0 without writing to buffer.
int32_t CPmcGetData::get_string(char* buffer, uint32_t size) {
    if (!buffer) return -2;
    IPmsVarBind* b = nullptr;
    int32_t r = get(&b);
    if (r != 0) return r;
    int32_t e = 0;
    IPmsValue* v = b->get_value();
    IPmsBuffer* text = v ? v->to_text_new(&e) : nullptr;
    r = 0;
    if (!text) {
        r = e ? e : -7;
    } else {
        uint32_t n = text->length();
        const uint8_t* d = text->data();
        if (d && n > 0) {
            // The stored length may or may not count a terminating zero.
            size_t len = strnlen(reinterpret_cast<const char*>(d), n);
            // Example: stored bytes "abc" plus a zero give n = 4 and len = 3, so size must be at
            // least 4.
            if (len + 1 > size) {
                r = -2;
            } else {
                std::memcpy(buffer, d, len);
                buffer[len] = 0;
            }
        }
        pms_destroy_buffer(text);
    }
    b->release();
    return r;
}

// Repeats GETNEXT on the member PDU, so each answer's identifiers become the next request. The
// walk stops with 0 at a v1 noSuchName, an exception value, an answer equal to what was asked, or
// the first identifier outside the root's line. It returns -7 for other agent errors and for
// answers that go backwards.
int32_t CPmcGetData::walk(IPmcWalkHandler* handler, const char* root_text) {
    if (!handler || !t_.pdu || !target()) return -2;
    int32_t e = 0;
    pmc::SessionDispatcher* d = pmc::create_session_dispatcher(&e);
    if (!d) return -3;
    IPmsOid* root = create_oid_from_text(root_text, &e);
    if (!root) {
        d->release();
        return e ? e : -2;
    }
    int32_t result = 0;
    for (;;) {
        // The asked identifier is cloned before sending, because the answer replaces the PDU's
        // bindings.
        IPmsVarBind* asked = t_.pdu->get_var_bind_list() ? t_.pdu->get_var_bind_list()->get_at(0) : nullptr;
        IPmsOid* asked_oid = asked && asked->get_oid() ? asked->get_oid()->clone(&e) : nullptr;
        t_.pdu->set_type(PMS_PDU_GETNEXT);
        int32_t r = d->send_sync(t_.pdu, target());
        if (r != 0) {
            if (asked_oid) pms_release_oid(asked_oid);
            result = r;
            break;
        }
        int32_t status = t_.pdu->get_error_status();
        IPmsVarBind* first = t_.pdu->get_var_bind_list() ? t_.pdu->get_var_bind_list()->get_at(0) : nullptr;
        if (status != 0 || !first || !first->get_oid()) {
            if (asked_oid) pms_release_oid(asked_oid);
            // noSuchName is how an SNMPv1 agent says the view has ended.
            result = status == 2 ? 0 : -7;
            break;
        }
        IPmsOid* got = first->get_oid();
        // An answer that does not move forward (the binding given back, an exception value,
        // an agent going backwards) would repeat the request for ever.
        int32_t step = asked_oid ? compare_numeric(got, asked_oid) : 4;
        if (asked_oid) pms_release_oid(asked_oid);
        uint16_t vt = first->get_value() ? first->get_value()->get_type() : static_cast<uint16_t>(PMS_NULL);
        // Version 2 exception values end the walk with result 0.
        if (vt == PMS_END_OF_MIB_VIEW || vt == PMS_NO_SUCH_OBJECT || vt == PMS_NO_SUCH_INSTANCE) break;
        // Only 2, below what was asked, and 4, after it, move forward. Equal ends with 0; 1 and 3
        // go backwards and give -7.
        if (step != 2 && step != 4) {
            result = step == 0 ? 0 : -7;
            break;
        }
        int32_t relation = compare_numeric(got, root);
        // The walk goes on only while one identifier lies below the other; an answer equal to the
        // root, or beside it, ends with result 0.
        if (relation != 1 && relation != 2) break;
        IPmsPdu* copy = t_.pdu->clone(&e);
        if (!copy) {
            result = e ? e : -3;
            break;
        }
        // The handler gets a clone, so the member PDU stays as the next request.
        handler->on_response(copy);
        // The next GETNEXT names the answered identifiers; their values mean nothing to the
        // agent and only lengthen the request.
        IPmsVarBindList* next = t_.pdu->get_var_bind_list();
        // If a NULL value cannot be made, the binding keeps its old value.
        for (uint32_t i = 0; next && i < next->count(); ++i) {
            IPmsValue* none = create_value(PMS_NULL, &e);
            if (none) next->get_at(i)->set_value(none);
        }
    }
    pms_release_oid(root);
    d->release();
    return result;
}

// The handler gets a clone of the answer. The bindings are then taken out of the member PDU and
// released, so the next request starts with none.
int32_t CPmcGetData::get_answer(IPmcWalkHandler* handler) {
    if (!handler) return -2;
    int32_t r = exchange(PMS_PDU_GET);
    if (r != 0) return r;
    int32_t e = 0;
    IPmsPdu* copy = t_.pdu->clone(&e);
    if (!copy) return e ? e : -3;
    if (IPmsVarBindList* read = t_.pdu->detach_var_bind_list()) read->release();
    handler->on_response(copy);
    return 0;
}

int32_t CPmcGetData::get_address_kind(const char* address, int32_t* kind) {
    if (!kind) return -2;
    return pmc::address_classify(address, kind);
}

}  // namespace

void pmc_default_community(char* out, uint32_t size) {
    if (!out || size == 0) return;
    char16_t wide[pmc::RequestTarget::kCommunityField] = {};
    // The size is in bytes; RegGetValueW fails if the stored text does not fit, and the fallback
    // is then used.
    DWORD bytes = sizeof wide;
    LONG r = RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\PrinterTools\\prtstatus", u"Community", RRF_RT_REG_SZ,
                          nullptr, wide, &bytes);
    char narrow[pmc::RequestTarget::kCommunityField * 3] = {};
    int n = 0;
    // Code page 65001 is UTF-8. n counts the terminating zero, so n > 1 means the text is not
    // empty.
    if (r == 0 && wide[0]) n = WideCharToMultiByte(65001, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
    // The converted text, zero included, must fit in kCommunityField bytes, e.g. a 4-character
    // name gives n = 5; otherwise the fallback is used.
    const char* text = (n > 1 && static_cast<uint32_t>(n) <= pmc::RequestTarget::kCommunityField) ? narrow : kDefaultCommunity;
    size_t len = std::strlen(text);
    // Longer text is cut to size - 1 bytes so the terminating zero always fits.
    if (len >= size) len = size - 1;
    std::memcpy(out, text, len);
    out[len] = 0;
}

// Allocation does not throw; err, when given, gets 0 or -3.
IPmcGetData* pmc_create_get_data(int32_t* err) {
    auto* g = new (std::nothrow) CPmcGetData;
    if (err) *err = g ? 0 : -3;
    return g;
}
