// Community and user-based security targets.
#include <cstdlib>
#include <cstring>
#include <new>

#include "pms_pdu.h"

namespace {
// Writes the code only when the caller gave somewhere to put it, so every err parameter in this
// file may be null.
inline void set_err(int32_t* err, int32_t v) {
    if (err) *err = v;
}
}  // namespace

// Asks the target for its community part through query_part; a null target, or a target that does
// not offer that part, yields null, which the callers below treat as a kind mismatch.
IPmsCommunityPart* pms_community_part(IPmsSnmpTarget* target) {
    void* part = nullptr;
    if (target) target->query_part(PMS_PART_COMMUNITY, &part);
    return static_cast<IPmsCommunityPart*>(part);
}

// Same lookup as pms_community_part but for the user-based part; a community target answers it
// with null.
IPmsUsmPart* pms_usm_part(IPmsSnmpTarget* target) {
    void* part = nullptr;
    if (target) target->query_part(PMS_PART_USM, &part);
    return static_cast<IPmsUsmPart*>(part);
}

// ---- common part

CPmsSnmpTargetBase::~CPmsSnmpTargetBase() {
    // The address held here is the clone made by set_address, so the target releases it itself.
    if (address_) address_->release();
}

// Keeps its own clone of the given address. Passing the address already held is a no-op. Passing
// null drops the held one and returns 0. A failing clone returns its code and leaves the target
// with no address, because the old one was already released.
int32_t CPmsSnmpTargetBase::set_address(CPmcNetworkAddress* address) {
    if (address_ && address_ != address) {
        address_->release();
        address_ = nullptr;
    }
    if (!address || address == address_) return 0;
    CPmcNetworkAddress* copy = nullptr;
    int32_t r = address->clone(&copy);
    if (r != 0) return r;
    address_ = copy;
    return 0;
}

// Copies the fields every target kind shares; if the address fails, nothing else is copied. Both
// copy methods call this before their own part.
int32_t CPmsSnmpTargetBase::copy_common(IPmsSnmpTarget* other) {
    int32_t r = set_address(other->get_address());
    if (r != 0) return r;
    version_ = other->get_version();
    timeout_ = other->get_timeout();
    retries_ = other->get_retries();
    max_size_ = other->get_max_size();
    port_ = other->get_port();
    return 0;
}

// ---- community target

CPmsCommunityTarget::~CPmsCommunityTarget() { clear(); }

// The new text is copied before clear() runs, so an allocation failure (-3) keeps the old
// community, and the target's own community string can be passed in. Null clears it. The stored
// size includes the terminator and must match what clear() hands to pmc_free_small, e.g. "public"
// gives 7.
int32_t CPmsCommunityTarget::set_community(const char* text) {
    char* copy = nullptr;
    size_t size = 0;
    if (text) {
        size = std::strlen(text) + 1;
        copy = static_cast<char*>(pmc_alloc_small(size));
        if (!copy) return -3;
        std::memcpy(copy, text, size);
    }
    clear();
    community_ = copy;
    community_size_ = size;
    return 0;
}

// Double dispatch: the visitor's community entry receives this target; a null visitor gives -2.
int32_t CPmsCommunityTarget::accept(IPmsTargetVisitor* visitor) {
    if (!visitor) return -2;
    return visitor->community_header(this);
}

// Returns the block with the same size it was allocated at, then resets both fields, so a second
// clear does nothing.
void CPmsCommunityTarget::clear() {
    pmc_free_small(community_, community_size_);
    community_ = nullptr;
    community_size_ = 0;
}

// Builds a fresh target and fills it through copy; if copy fails, the new object is released and
// null comes back with the code in err.
IPmsSnmpTarget* CPmsCommunityTarget::clone(int32_t* err) {
    auto* t = new (std::nothrow) CPmsCommunityTarget;
    if (!t) {
        set_err(err, -3);
        return nullptr;
    }
    int32_t r = t->copy(this);
    if (r != 0) {
        t->release();
        set_err(err, r);
        return nullptr;
    }
    set_err(err, 0);
    return t;
}

// Copying from itself is a no-op. A source without a community part gives -2 after the common
// fields have already been overwritten.
int32_t CPmsCommunityTarget::copy(IPmsSnmpTarget* other) {
    if (!other) return -2;
    if (other == this) return 0;
    int32_t r = copy_common(other);
    if (r != 0) return r;
    IPmsCommunityPart* part = pms_community_part(other);
    if (!part) return -2;
    return set_community(part->get_community());
}

// Equal when the other target has a community part and both community strings match byte for byte;
// two nulls count as equal, one null as unequal. Address and the other common fields are not
// compared.
bool CPmsCommunityTarget::equals(IPmsSnmpTarget* other) {
    IPmsCommunityPart* part = pms_community_part(other);
    if (!part) return false;
    const char* theirs = part->get_community();
    if (!theirs || !community_) return !theirs && !community_;
    return std::strcmp(theirs, community_) == 0;
}

// Each part answers to two codes. The cast makes the void pointer hold that interface's subobject
// address, so callers must cast it back to that same type. Unknown codes give null.
void CPmsCommunityTarget::query_part(int32_t code, void** out) {
    if (!out) return;
    switch (code) {
        case 0:
        case 1: *out = static_cast<CPmsSnmpTargetBase*>(this); break;
        case 2:
        case 3: *out = static_cast<IPmsCommunityPart*>(this); break;
        default: *out = nullptr;
    }
}

IPmsSnmpTarget* create_community_target(int32_t* err) {
    auto* t = new (std::nothrow) CPmsCommunityTarget;
    set_err(err, t ? 0 : -3);
    return t;
}

// Only the community kind is made here; every other kind gives -2 and null.
IPmsSnmpTarget* create_target_of_kind(int32_t kind, int32_t* err) {
    if (kind != PMS_TARGET_COMMUNITY) {
        set_err(err, -2);
        return nullptr;
    }
    return create_community_target(err);
}

// ---- USM target

CPmsUsmTarget::~CPmsUsmTarget() = default;

// Null is stored as an empty name. A name over 32 bytes is refused with -2, and the old name is
// kept.
int32_t CPmsUsmTarget::set_security_name(const char* text) {
    if (!text) text = "";
    if (std::strlen(text) > 32) return -2;
    security_name_.assign(text);
    return 0;
}

int32_t CPmsUsmTarget::set_security_level(int32_t level) {
    security_level_ = level;
    return 0;
}

int32_t CPmsUsmTarget::set_auth_protocol(int32_t protocol) {
    auth_protocol_ = protocol;
    return 0;
}

int32_t CPmsUsmTarget::set_priv_protocol(int32_t protocol) {
    priv_protocol_ = protocol;
    return 0;
}

int32_t CPmsUsmTarget::set_auth_pass_phrase(const char* text) {
    auth_pass_.assign(text ? text : "");
    return 0;
}

int32_t CPmsUsmTarget::set_priv_pass_phrase(const char* text) {
    priv_pass_.assign(text ? text : "");
    return 0;
}

int32_t CPmsUsmTarget::set_context_name(const char* text) {
    context_name_.assign(text ? text : "");
    return 0;
}

// A null pointer and a zero count both clear the engine id; the result of assign is passed back.
int32_t CPmsUsmTarget::set_engine_id(const uint8_t* bytes, uint32_t count) {
    if (bytes && count) return engine_id_.assign(bytes, count);
    return engine_id_.assign(nullptr, 0);
}

int32_t CPmsUsmTarget::accept(IPmsTargetVisitor* visitor) {
    if (!visitor) return -2;
    return visitor->usm_header(this);
}

IPmsSnmpTarget* CPmsUsmTarget::clone(int32_t* err) {
    auto* t = new (std::nothrow) CPmsUsmTarget;
    if (!t) {
        set_err(err, -3);
        return nullptr;
    }
    int32_t r = t->copy(this);
    if (r != 0) {
        t->release();
        set_err(err, r);
        return nullptr;
    }
    set_err(err, 0);
    return t;
}

// The setters run in order and the first failure returns at once. A failed copy can therefore
// leave some fields taken from other and the rest as before.
int32_t CPmsUsmTarget::copy(IPmsSnmpTarget* other) {
    if (!other) return -2;
    if (other == this) return 0;
    int32_t r = copy_common(other);
    if (r != 0) return r;
    IPmsUsmPart* part = pms_usm_part(other);
    if (!part) return -2;
    if ((r = set_security_name(part->get_security_name())) != 0) return r;
    if ((r = set_security_level(part->get_security_level())) != 0) return r;
    if ((r = set_auth_protocol(part->get_auth_protocol())) != 0) return r;
    if ((r = set_priv_protocol(part->get_priv_protocol())) != 0) return r;
    if ((r = set_auth_pass_phrase(part->get_auth_pass_phrase())) != 0) return r;
    if ((r = set_priv_pass_phrase(part->get_priv_pass_phrase())) != 0) return r;
    if ((r = set_context_name(part->get_context_name())) != 0) return r;
    IPmsBuffer* id = part->get_engine_id();
    return set_engine_id(id->data(), id->length());
}

// Compares the security name, level, both protocols, both pass phrases and the context name from
// the other target's user-based part; a target without that part is never equal.
bool CPmsUsmTarget::equals(IPmsSnmpTarget* other) {
    IPmsUsmPart* part = pms_usm_part(other);
    if (!part) return false;
    return security_name_ == part->get_security_name() && security_level_ == part->get_security_level() &&
           auth_protocol_ == part->get_auth_protocol() && priv_protocol_ == part->get_priv_protocol() &&
           auth_pass_ == part->get_auth_pass_phrase() && priv_pass_ == part->get_priv_pass_phrase() &&
           context_name_ == part->get_context_name();
}

// Same pattern as the community query_part, but the second pair of codes answers with the
// user-based part.
void CPmsUsmTarget::query_part(int32_t code, void** out) {
    if (!out) return;
    switch (code) {
        case 0:
        case 1: *out = static_cast<CPmsSnmpTargetBase*>(this); break;
        case 4:
        case 5: *out = static_cast<IPmsUsmPart*>(this); break;
        default: *out = nullptr;
    }
}

IPmsSnmpTarget* create_usm_target(int32_t* err) {
    auto* t = new (std::nothrow) CPmsUsmTarget;
    set_err(err, t ? 0 : -3);
    return t;
}
