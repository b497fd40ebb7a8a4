// Variable bindings, binding lists, PDUs and packets.
#include <new>

#include "pms_pdu.h"

namespace {

inline void set_err(int32_t* err, int32_t v) {
    if (err) *err = v;
}

inline void release_value(IPmsValue* v) {
    if (v) v->release();
}

// Two nulls count as equal; a null never equals a value.
bool values_equal(IPmsValue* a, IPmsValue* b) { return (!a && !b) || (a && b && a->equals(b)); }

bool oids_equal(IPmsOid* a, IPmsOid* b) {
    // OIDs are compared through their value interface.
    return (!a && !b) || (a && b && pms_value_of(a)->equals(pms_value_of(b)));
}

// Frees a binding that failed to join a list; the caller keeps its OID and value.
void unbind(IPmsVarBind* b, IPmsValue* given) {
    IPmsOid* o = nullptr;
    IPmsValue* v = nullptr;
    // detach hands over both pointers without releasing them. The OID is dropped without a release
    // because the caller still owns it. The value is released only when it is not the one given,
    // that is, when it is the NULL value set() created.
    b->detach(&o, &v);
    if (v != given) release_value(v);
    b->release();
}

}  // namespace

// ---- CPmsVarBind

CPmsVarBind::~CPmsVarBind() {
    pms_release_oid(oid_);
    release_value(value_);
}

// Bit 0 of flags deletes the object; without it the binding is only emptied and stays usable.
void CPmsVarBind::destroy(uint32_t flags) {
    if (flags & 1) {
        delete this;
    } else {
        pms_release_oid(oid_);
        release_value(value_);
        oid_ = nullptr;
        value_ = nullptr;
    }
}

// Deep copy: the OID and value are cloned and the status is copied. On any clone failure the
// partial copy is released and err gets the callee's code, or -3 if it gave none.
IPmsVarBind* CPmsVarBind::clone(int32_t* err) {
    auto* copy = new (std::nothrow) CPmsVarBind;
    if (!copy) {
        set_err(err, -3);
        return nullptr;
    }
    int32_t e = 0;
    if (oid_) {
        copy->oid_ = oid_->clone(&e);
        if (!copy->oid_) {
            copy->release();
            set_err(err, e ? e : -3);
            return nullptr;
        }
    }
    if (value_) {
        copy->value_ = value_->clone(&e);
        if (!copy->value_) {
            copy->release();
            set_err(err, e ? e : -3);
            return nullptr;
        }
    }
    copy->status_ = status_;
    set_err(err, 0);
    return copy;
}

bool CPmsVarBind::equals(IPmsVarBind* other) {
    if (!other) return false;
    // All three must match: value, OID and status.
    return values_equal(value_, other->get_value()) && oids_equal(oid_, other->get_oid()) &&
           status_ == other->get_status();
}

// Takes ownership of oid and value. Old members are released unless they are the same objects
// being stored again, so set(oid_, value_) does not free what it keeps. A null value is replaced
// by a new NULL-typed value; if creating it fails, the OID is still stored and the value stays
// null.
int32_t CPmsVarBind::set(IPmsOid* oid, IPmsValue* value) {
    if (oid_ || value_) {
        if (oid_ != oid) pms_release_oid(oid_);
        if (value_ != value) release_value(value_);
        oid_ = nullptr;
        value_ = nullptr;
    }
    if (!value) {
        int32_t e = 0;
        value = create_value(PMS_NULL, &e);
        if (!value) {
            oid_ = oid;
            return e;
        }
    }
    oid_ = oid;
    value_ = value;
    return 0;
}

// Each out pointer that is given receives ownership of its member; for a null out pointer that
// member is released instead. The binding is left empty either way.
void CPmsVarBind::detach(IPmsOid** oid, IPmsValue** value) {
    if (oid)
        *oid = oid_;
    else
        pms_release_oid(oid_);
    if (value)
        *value = value_;
    else
        release_value(value_);
    oid_ = nullptr;
    value_ = nullptr;
}

// Assigning the same OID again keeps it instead of releasing it.
void CPmsVarBind::set_oid(IPmsOid* oid) {
    if (oid_ != oid) pms_release_oid(oid_);
    oid_ = oid;
}

void CPmsVarBind::set_value(IPmsValue* value) {
    if (value_ != value) release_value(value_);
    value_ = value;
}

IPmsVarBind* create_var_bind(int32_t* err) {
    auto* b = new (std::nothrow) CPmsVarBind;
    set_err(err, b ? 0 : -3);
    return b;
}

// ---- CPmsVarBindList

CPmsVarBindList::~CPmsVarBindList() { truncate(0); }

// Same flag rule as the binding: bit 0 deletes, otherwise the list is only emptied.
void CPmsVarBindList::destroy(uint32_t flags) {
    if (flags & 1)
        delete this;
    else
        truncate(0);
}

// Releases from the back, so bindings below index keep their positions; truncate(0) empties the
// list.
void CPmsVarBindList::truncate(uint32_t index) {
    while (items_.size() > index) {
        IPmsVarBind* b = items_.back();
        items_.pop_back();
        b->release();
    }
}

IPmsVarBindList* CPmsVarBindList::clone(int32_t* err) {
    // An empty list is handled here because sub_list rejects start 0 on an empty list with -2.
    if (items_.empty()) return create_var_bind_list(err);
    return sub_list(0, count(), err);
}

bool CPmsVarBindList::equals(IPmsVarBindList* other) {
    // Lists of different lengths are unequal; otherwise the bindings are compared pairwise in
    // order.
    if (!other || other->count() != count()) return false;
    for (uint32_t i = 0; i < count(); ++i)
        if (!items_[i]->equals(other->get_at(i))) return false;
    return true;
}

// A null OID is rejected with -2. If set fails, unbind frees the binding and any NULL value it
// made, and oid and value stay with the caller.
int32_t CPmsVarBindList::make_binding(IPmsOid* oid, IPmsValue* value, IPmsVarBind** out) {
    if (!oid) return -2;
    auto* b = new (std::nothrow) CPmsVarBind;
    if (!b) return -3;
    int32_t r = b->set(oid, value);
    if (r != 0) {
        unbind(b, value);
        return r;
    }
    *out = b;
    return 0;
}

// On success the list owns the binding, and through it oid and value; on failure the caller still
// owns both.
int32_t CPmsVarBindList::add(IPmsOid* oid, IPmsValue* value) {
    IPmsVarBind* b = nullptr;
    int32_t r = make_binding(oid, value, &b);
    if (r != 0) return r;
    r = append(b);
    if (r != 0) unbind(b, value);
    return r;
}

int32_t CPmsVarBindList::append(IPmsVarBind* binding) {
    if (!binding) return -2;
    try {
        // The first append reserves room for 16 bindings so a small list does not grow one slot at
        // a time.
        if (items_.capacity() == 0) items_.reserve(16);
        items_.push_back(binding);
    } catch (...) {
        // A vector allocation failure maps to -3, and the list is unchanged; the binding stays
        // with the caller.
        return -3;
    }
    return 0;
}

// Same as add, except the new binding goes to the front.
int32_t CPmsVarBindList::insert(IPmsOid* oid, IPmsValue* value) {
    IPmsVarBind* b = nullptr;
    int32_t r = make_binding(oid, value, &b);
    if (r != 0) return r;
    r = prepend(b);
    if (r != 0) unbind(b, value);
    return r;
}

int32_t CPmsVarBindList::prepend(IPmsVarBind* binding) {
    if (!binding) return -2;
    try {
        // Inserting at the front shifts every existing binding, so the cost grows with the list
        // length.
        items_.insert(items_.begin(), binding);
    } catch (...) {
        return -3;
    }
    return 0;
}

// An out-of-range index gives -2. When out is given the caller takes the binding; otherwise it is
// released.
int32_t CPmsVarBindList::remove_at(uint32_t index, IPmsVarBind** out) {
    if (index >= count()) return -2;
    IPmsVarBind* b = items_[index];
    items_.erase(items_.begin() + index);
    if (out)
        *out = b;
    else
        b->release();
    return 0;
}

// Hands the first binding's OID and value to the caller, or releases each one whose out pointer is
// null, then frees the binding. An empty list leaves the outputs untouched.
void CPmsVarBindList::pop_front(IPmsOid** oid, IPmsValue** value) {
    IPmsVarBind* b = pop_front_object();
    if (!b) return;
    b->detach(oid, value);
    b->release();
}

// The caller takes ownership of the returned binding; an empty list gives null.
IPmsVarBind* CPmsVarBindList::pop_front_object() {
    if (items_.empty()) return nullptr;
    IPmsVarBind* b = items_.front();
    items_.erase(items_.begin());
    return b;
}

// Returns a borrowed pointer; an out-of-range index gives null.
IPmsVarBind* CPmsVarBindList::get_at(uint32_t index) { return index < count() ? items_[index] : nullptr; }

// Deep-copies up to n bindings starting at start, clipping at the end. For example, start 2 and n
// 10 on a list of 5 copies items 2 to 4. A start at or past the end gives -2 even when n is 0.
IPmsVarBindList* CPmsVarBindList::sub_list(uint32_t start, uint32_t n, int32_t* err) {
    if (start >= count()) {
        set_err(err, -2);
        return nullptr;
    }
    auto* list = new (std::nothrow) CPmsVarBindList;
    if (!list) {
        set_err(err, -3);
        return nullptr;
    }
    for (uint32_t i = start; i < count() && i - start < n; ++i) {
        int32_t e = 0;
        IPmsVarBind* b = items_[i]->clone(&e);
        // e holds the clone error or, if the clone worked, the append error. After a failed append
        // the clone is released here because the list never took it. The partial list is released
        // as well.
        if (!b || (e = list->append(b)) != 0) {
            if (b) b->release();
            list->release();
            set_err(err, e ? e : -3);
            return nullptr;
        }
    }
    set_err(err, 0);
    return list;
}

// Moves rather than copies the first n bindings into a new list, so nothing is cloned or released.
// An n larger than the count moves them all.
IPmsVarBindList* CPmsVarBindList::take_first(uint32_t n, int32_t* err) {
    auto* list = new (std::nothrow) CPmsVarBindList;
    if (!list) {
        set_err(err, -3);
        return nullptr;
    }
    uint32_t moved = n < count() ? n : count();
    try {
        list->items_.assign(items_.begin(), items_.begin() + moved);
    } catch (...) {
        list->release();
        set_err(err, -3);
        return nullptr;
    }
    // The erase happens only after assign succeeded, so on failure this list keeps every binding.
    items_.erase(items_.begin(), items_.begin() + moved);
    set_err(err, 0);
    return list;
}

// index is 1-based: binding i gets status when i + 1 equals index, and every other binding gets
// PMS_STATUS_OTHER. For example, index 2 on three bindings gives OTHER, status, OTHER. Index 0
// marks all of them OTHER. Returns the count.
uint32_t CPmsVarBindList::mark_error(int32_t status, int32_t index) {
    for (uint32_t i = 0; i < count(); ++i)
        items_[i]->set_status(static_cast<int64_t>(i) + 1 == index ? status : PMS_STATUS_OTHER);
    return count();
}

uint32_t CPmsVarBindList::set_all_status(int32_t status) {
    for (IPmsVarBind* b : items_) b->set_status(status);
    return count();
}

IPmsVarBindList* create_var_bind_list(int32_t* err) {
    auto* l = new (std::nothrow) CPmsVarBindList;
    set_err(err, l ? 0 : -3);
    return l;
}

// ---- CPmsPdu

CPmsPdu::~CPmsPdu() {
    if (list_) list_->release();
    release_value(time_stamp_);
    release_value(trap_oid_);
}

// Bit 0 deletes the PDU; otherwise clear() resets it for reuse.
void CPmsPdu::destroy(uint32_t flags) {
    if (flags & 1) {
        delete this;
    } else {
        clear();
    }
}

// Returns the PDU to the unset state: type unset, error status -1, error index 0. request_id_ is
// left as it was.
void CPmsPdu::clear() {
    if (list_) list_->release();
    list_ = nullptr;
    release_value(time_stamp_);
    release_value(trap_oid_);
    time_stamp_ = nullptr;
    trap_oid_ = nullptr;
    type_ = PMS_PDU_UNSET;
    error_status_ = -1;
    error_index_ = 0;
}

IPmsPdu* CPmsPdu::clone(int32_t* err) {
    auto* copy = new (std::nothrow) CPmsPdu;
    if (!copy) {
        set_err(err, -3);
        return nullptr;
    }
    int32_t r = copy->copy(this);
    if (r != 0) {
        copy->release();
        set_err(err, r);
        return nullptr;
    }
    set_err(err, 0);
    return copy;
}

// Copies the header first, then clones the list; copying a PDU onto itself does nothing. If the
// list clone fails, the header is already overwritten and the old list stays.
int32_t CPmsPdu::copy(IPmsPdu* other) {
    if (!other) return -2;
    if (other == this) return 0;
    int32_t r = copy_header(other);
    if (r != 0) return r;
    IPmsVarBindList* list = nullptr;
    // When other has no list, set_var_bind_list(nullptr) releases this PDU's list.
    if (IPmsVarBindList* theirs = other->get_var_bind_list()) {
        int32_t e = 0;
        list = theirs->clone(&e);
        if (!list) return e ? e : -3;
    }
    set_var_bind_list(list);
    return 0;
}

int32_t CPmsPdu::copy_header(IPmsPdu* other) {
    if (!other) return -2;
    if (other == this) return 0;
    // The scalar fields are overwritten before the clones. The time stamp and trap OID are
    // replaced only when other has them, so ones already here are kept when other has none.
    type_ = other->get_type();
    request_id_ = other->get_request_id();
    error_status_ = other->get_error_status();
    error_index_ = other->get_error_index();
    int32_t e = 0;
    if (IPmsValue* ts = other->get_time_stamp()) {
        IPmsValue* copy = ts->clone(&e);
        if (!copy) return e ? e : -3;
        release_value(time_stamp_);
        time_stamp_ = copy;
    }
    if (IPmsValue* trap = other->get_trap_oid()) {
        IPmsValue* copy = trap->clone(&e);
        if (!copy) return e ? e : -3;
        release_value(trap_oid_);
        trap_oid_ = copy;
    }
    return 0;
}

bool CPmsPdu::equals(IPmsPdu* other) {
    // An unset PDU never equals anything, not even itself. Traps compare the time stamp and trap
    // OID; other types compare request id, error index and error status.
    if (type_ == PMS_PDU_UNSET || !other || other->get_type() != type_) return false;
    if (type_ == PMS_PDU_TRAP) {
        if (!values_equal(time_stamp_, other->get_time_stamp()) || !values_equal(trap_oid_, other->get_trap_oid()))
            return false;
    } else if (request_id_ != other->get_request_id() || error_index_ != other->get_error_index() ||
               error_status_ != other->get_error_status()) {
        return false;
    }
    IPmsVarBindList* theirs = other->get_var_bind_list();
    // Both lists absent counts as equal; only one absent does not.
    if (!list_ && !theirs) return true;
    return list_ && theirs && list_->equals(theirs);
}

// Takes ownership of list; setting the same list again keeps it.
void CPmsPdu::set_var_bind_list(IPmsVarBindList* list) {
    if (list_ && list_ != list) list_->release();
    list_ = list;
}

IPmsVarBindList* CPmsPdu::detach_var_bind_list() {
    IPmsVarBindList* l = list_;
    list_ = nullptr;
    return l;
}

// Creates the list on first use so the add, append, insert and prepend calls work on a fresh PDU.
int32_t CPmsPdu::ensure_list() {
    if (list_) return 0;
    int32_t e = 0;
    list_ = create_var_bind_list(&e);
    return list_ ? 0 : e;
}

int32_t CPmsPdu::add_var_bind(IPmsOid* oid, IPmsValue* value) {
    int32_t r = ensure_list();
    return r ? r : list_->add(oid, value);
}

int32_t CPmsPdu::append_var_bind(IPmsVarBind* binding) {
    int32_t r = ensure_list();
    return r ? r : list_->append(binding);
}

int32_t CPmsPdu::insert_var_bind(IPmsOid* oid, IPmsValue* value) {
    int32_t r = ensure_list();
    return r ? r : list_->insert(oid, value);
}

int32_t CPmsPdu::prepend_var_bind(IPmsVarBind* binding) {
    int32_t r = ensure_list();
    return r ? r : list_->prepend(binding);
}

void CPmsPdu::pop_var_bind(IPmsOid** oid, IPmsValue** value) {
    if (list_) list_->pop_front(oid, value);
}

IPmsVarBind* CPmsPdu::pop_var_bind_object() { return list_ ? list_->pop_front_object() : nullptr; }

IPmsValue* CPmsPdu::detach_time_stamp() {
    IPmsValue* v = time_stamp_;
    time_stamp_ = nullptr;
    return v;
}

IPmsValue* CPmsPdu::detach_trap_oid() {
    IPmsValue* v = trap_oid_;
    trap_oid_ = nullptr;
    return v;
}

int32_t CPmsPdu::set_time_stamp(IPmsValue* value) {
    // Only a TIMETICKS value is accepted. Null or any other type gives -2 and leaves the current
    // one; on success the PDU owns value.
    if (!value || value->get_type() != PMS_TIMETICKS) return -2;
    if (time_stamp_ != value) release_value(time_stamp_);
    time_stamp_ = value;
    return 0;
}

int32_t CPmsPdu::set_trap_oid(IPmsValue* value) {
    // Only an OID-typed value is accepted, with the same ownership rule as the time stamp.
    if (!value || value->get_type() != PMS_OID) return -2;
    if (trap_oid_ != value) release_value(trap_oid_);
    trap_oid_ = value;
    return 0;
}

IPmsPdu* create_pdu(int32_t* err) {
    auto* p = new (std::nothrow) CPmsPdu;
    set_err(err, p ? 0 : -3);
    return p;
}

IPmcPtrList<IPmsPdu>* pms_create_pdu_list(int32_t* err) {
    auto* l = new (std::nothrow) CPmcPtrList<IPmsPdu>;
    set_err(err, l ? 0 : -3);
    return l;
}

// ---- CPmsSnmpPacket

CPmsSnmpPacket::~CPmsSnmpPacket() {
    if (pdu_) pdu_->release();
    if (target_) target_->release();
}

// Bit 0 deletes the packet; otherwise it releases the PDU and target and keeps the empty packet.
void CPmsSnmpPacket::destroy(uint32_t flags) {
    if (flags & 1) {
        delete this;
    } else {
        if (pdu_) pdu_->release();
        if (target_) target_->release();
        pdu_ = nullptr;
        target_ = nullptr;
    }
}

// Clones the PDU and target independently; a null member stays null in the copy. On failure the
// partial copy is released.
IPmsSnmpPacket* CPmsSnmpPacket::clone(int32_t* err) {
    auto* copy = new (std::nothrow) CPmsSnmpPacket;
    if (!copy) {
        set_err(err, -3);
        return nullptr;
    }
    int32_t e = 0;
    if (pdu_ && !(copy->pdu_ = pdu_->clone(&e))) {
        copy->release();
        set_err(err, e ? e : -3);
        return nullptr;
    }
    if (target_ && !(copy->target_ = target_->clone(&e))) {
        copy->release();
        set_err(err, e ? e : -3);
        return nullptr;
    }
    set_err(err, 0);
    return copy;
}

bool CPmsSnmpPacket::equals(IPmsSnmpPacket* other) {
    if (!other) return false;
    IPmsPdu* p = other->get_pdu();
    IPmsSnmpTarget* t = other->get_target();
    // Two nulls count as equal on each side; the packet is equal only when both the PDUs and the
    // targets are.
    bool pdus = (!pdu_ && !p) || (pdu_ && p && pdu_->equals(p));
    bool targets = (!target_ && !t) || (target_ && t && target_->equals(t));
    return pdus && targets;
}

void CPmsSnmpPacket::set_target(IPmsSnmpTarget* target) {
    // Takes ownership; setting the same target again keeps it.
    if (target_ && target_ != target) target_->release();
    target_ = target;
}

void CPmsSnmpPacket::set_pdu(IPmsPdu* pdu) {
    if (pdu_ && pdu_ != pdu) pdu_->release();
    pdu_ = pdu;
}

IPmsSnmpTarget* CPmsSnmpPacket::detach_target() {
    // The caller takes ownership, and the packet no longer releases the target.
    IPmsSnmpTarget* t = target_;
    target_ = nullptr;
    return t;
}

IPmsPdu* CPmsSnmpPacket::detach_pdu() {
    // The caller takes ownership, and the packet no longer releases the PDU.
    IPmsPdu* p = pdu_;
    pdu_ = nullptr;
    return p;
}

IPmsSnmpPacket* create_packet(int32_t* err) {
    auto* p = new (std::nothrow) CPmsSnmpPacket;
    set_err(err, p ? 0 : -3);
    return p;
}

IPmsSnmpPacketList* create_packet_list(int32_t* err) {
    auto* l = new (std::nothrow) CPmcPtrList<IPmsSnmpPacket>;
    set_err(err, l ? 0 : -3);
    return l;
}
