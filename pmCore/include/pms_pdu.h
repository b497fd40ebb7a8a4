// PDUs, variable bindings, targets and packets of the SNMP client library.
#pragma once

#include <cstdint>
#include <vector>

#include "pmc_network_address.h"
#include "pmc_ptr_list.h"
#include "pmc_small_alloc.h"
#include "pms_value.h"

// PDU types.
enum : int32_t {
    // PMS_PDU_UNSET (-1) is the type a new CPmsPdu starts with (see type_), so a PDU whose type
    // was never set stays distinct from a GET, which is 0.
    PMS_PDU_UNSET = -1,
    PMS_PDU_GET = 0,
    PMS_PDU_GETNEXT = 1,
    PMS_PDU_RESPONSE = 2,
    PMS_PDU_SET = 3,
    PMS_PDU_TRAP = 4,
    PMS_PDU_GETBULK = 5,
    PMS_PDU_INFORM = 6,
    // The values are not contiguous: no constant here takes 7, so a PDU type cannot be treated as
    // an index into a dense 0..n range.
    PMS_PDU_REPORT = 8,
};

// Versions.
enum : int32_t {
    // These are version codes kept on a target. CPmsSnmpTargetBase starts version_ at -1, which
    // matches none of them, so a target with no version set can be told apart from a v1 target.
    PMS_SNMP_V1 = 0,
    PMS_SNMP_V2C = 1,
    PMS_SNMP_V3 = 2,
};

// Status of a binding that the answer's error-index does not name.
constexpr int32_t PMS_STATUS_OTHER = 100;

// The protected non-virtual destructor means `delete` through an IPmsVarBind pointer does not
// compile, so these objects end only through release or destroy. The trailing numbers record each
// method's slot in declaration order. Adding or moving a virtual method shifts every later slot,
// so new methods belong at the end, and the same holds for every interface in this header.
class IPmsVarBind {
public:
    virtual void release() = 0;                                       // 0
    virtual IPmsVarBind* clone(int32_t* err) = 0;                     // 1
    virtual bool equals(IPmsVarBind* other) = 0;                      // 2
    // In CPmsVarBind, set2 simply forwards to set, so both slots behave alike there.
    virtual int32_t set(IPmsOid* oid, IPmsValue* value) = 0;          // 3
    virtual int32_t set2(IPmsOid* oid, IPmsValue* value) = 0;         // 4
    // Both results come back through pointer-to-pointer parameters, the same way pop_front and
    // pop_var_bind return an identifier and a value together.
    virtual void detach(IPmsOid** oid, IPmsValue** value) = 0;        // 5
    virtual void set_oid(IPmsOid* oid) = 0;                           // 6
    virtual void set_value(IPmsValue* value) = 0;                     // 7
    virtual IPmsOid* get_oid() = 0;                                   // 8
    virtual IPmsValue* get_value() = 0;                               // 9
    virtual int32_t get_status() = 0;                                 // 10
    virtual void set_status(int32_t status) = 0;                      // 11
    virtual void destroy(uint32_t flags) = 0;                         // 12

protected:
    ~IPmsVarBind() = default;
};

// The list has the same lifetime rule as a single binding: its protected destructor leaves release
// and destroy as the only way to end it.
class IPmsVarBindList {
public:
    virtual void release() = 0;                                                     // 0
    virtual IPmsVarBindList* clone(int32_t* err) = 0;                               // 1
    virtual bool equals(IPmsVarBindList* other) = 0;                                // 2
    virtual uint32_t count() = 0;                                                   // 3
    virtual int32_t add(IPmsOid* oid, IPmsValue* value) = 0;                        // 4
    virtual int32_t append(IPmsVarBind* binding) = 0;                               // 5
    virtual int32_t insert(IPmsOid* oid, IPmsValue* value) = 0;                     // 6
    virtual int32_t prepend(IPmsVarBind* binding) = 0;                              // 7
    // Hands the removed binding back through out and reports its outcome as an int32_t code rather
    // than through the pointer.
    virtual int32_t remove_at(uint32_t index, IPmsVarBind** out) = 0;               // 8
    virtual void pop_front(IPmsOid** oid, IPmsValue** value) = 0;                   // 9
    virtual IPmsVarBind* pop_front_object() = 0;                                    // 10
    virtual IPmsVarBind* get_at(uint32_t index) = 0;                                // 11
    // Unlike the factories, sub_list and take_first report their status through err and return a
    // new list.
    virtual IPmsVarBindList* sub_list(uint32_t start, uint32_t count, int32_t* err) = 0;  // 12
    virtual IPmsVarBindList* take_first(uint32_t count, int32_t* err) = 0;          // 13
    // Takes a status and a signed index and returns a count. PMS_STATUS_OTHER (100), declared
    // above, is the status this header reserves for bindings that the answer's error-index does
    // not name.
    virtual uint32_t mark_error(int32_t status, int32_t index) = 0;                 // 14
    virtual uint32_t set_all_status(int32_t status) = 0;                            // 15
    virtual void destroy(uint32_t flags) = 0;                                       // 16

protected:
    ~IPmsVarBindList() = default;
};

// A PDU carries its header (type, request id, error status and index, time stamp, trap identifier)
// beside a binding list. copy_header and copy are separate slots, so a header can be taken from
// another PDU without its bindings.
class IPmsPdu {
public:
    virtual void release() = 0;                                          // 0
    virtual void clear() = 0;                                            // 1
    virtual IPmsPdu* clone(int32_t* err) = 0;                            // 2
    virtual int32_t copy(IPmsPdu* other) = 0;                            // 3
    virtual int32_t copy_header(IPmsPdu* other) = 0;                     // 4
    virtual bool equals(IPmsPdu* other) = 0;                             // 5
    virtual int32_t get_type() = 0;                                      // 6
    virtual void set_type(int32_t type) = 0;                             // 7
    // CPmsPdu returns list_ as stored. A new PDU has none yet, so this can be null before any
    // binding has been added or a list has been set.
    virtual IPmsVarBindList* get_var_bind_list() = 0;                    // 8
    virtual void set_var_bind_list(IPmsVarBindList* list) = 0;           // 9
    virtual IPmsVarBindList* detach_var_bind_list() = 0;                 // 10
    virtual int32_t add_var_bind(IPmsOid* oid, IPmsValue* value) = 0;    // 11
    virtual int32_t append_var_bind(IPmsVarBind* binding) = 0;           // 12
    virtual int32_t insert_var_bind(IPmsOid* oid, IPmsValue* value) = 0; // 13
    virtual int32_t prepend_var_bind(IPmsVarBind* binding) = 0;          // 14
    virtual void pop_var_bind(IPmsOid** oid, IPmsValue** value) = 0;     // 15
    virtual IPmsVarBind* pop_var_bind_object() = 0;                      // 16
    virtual int32_t get_request_id() = 0;                                // 17
    virtual int32_t get_error_status() = 0;                              // 18
    virtual int32_t get_error_index() = 0;                               // 19
    virtual void set_request_id(int32_t id) = 0;                         // 20
    virtual void set_error_status(int32_t status) = 0;                   // 21
    virtual void set_error_index(int32_t index) = 0;                     // 22
    // The time stamp and trap identifier are held as generic IPmsValue objects. get_ returns the
    // held pointer, while detach_ hands it over.
    virtual IPmsValue* get_time_stamp() = 0;                             // 23
    virtual IPmsValue* get_trap_oid() = 0;                               // 24
    virtual IPmsValue* detach_time_stamp() = 0;                          // 25
    virtual IPmsValue* detach_trap_oid() = 0;                            // 26
    virtual int32_t set_time_stamp(IPmsValue* value) = 0;                // 27
    virtual int32_t set_trap_oid(IPmsValue* value) = 0;                  // 28
    virtual void destroy(uint32_t flags) = 0;                            // 29

protected:
    ~IPmsPdu() = default;
};

class IPmsSnmpTarget;

// The visitor has one method per target kind, and a target's accept is the entry point for it.
// Each method receives the target itself and returns an int32_t result.
class IPmsTargetVisitor {
public:
    virtual int32_t community_header(IPmsSnmpTarget* target) = 0;  // 0
    virtual int32_t usm_header(IPmsSnmpTarget* target) = 0;        // 1

protected:
    ~IPmsTargetVisitor() = default;
};

// Target kinds and the part codes of query_part.
enum : int32_t {
    // Target kinds and part codes share one enum, and their values overlap (PMS_TARGET_COMMUNITY
    // and PMS_PART_COMMON are both 0). Pass get_kind results and query_part codes only where each
    // one is expected.
    PMS_TARGET_COMMUNITY = 0,
    PMS_TARGET_USM = 1,
    PMS_PART_COMMON = 0,
    PMS_PART_COMMUNITY = 2,
    PMS_PART_USM = 4,
};

// Here accept takes slot 0 and release slot 1, unlike the other interfaces, where release comes
// first.
class IPmsSnmpTarget {
public:
    virtual int32_t accept(IPmsTargetVisitor* visitor) = 0;        // 0
    virtual void release() = 0;                                    // 1
    virtual void clear() = 0;                                      // 2
    virtual IPmsSnmpTarget* clone(int32_t* err) = 0;               // 3
    virtual int32_t copy(IPmsSnmpTarget* other) = 0;               // 4
    virtual bool equals(IPmsSnmpTarget* other) = 0;                // 5
    virtual int32_t get_kind() = 0;                                // 6
    // The part is returned through an untyped out pointer, and the code is one of the PMS_PART_*
    // values, not a target kind. For example, PMS_PART_USM is 4 while PMS_TARGET_USM is 1.
    virtual void query_part(int32_t code, void** out) = 0;         // 7
    virtual void set_version(int32_t version) = 0;                 // 8
    // The timeout is given in milliseconds, while max_size is given in bytes.
    virtual void set_timeout(int32_t milliseconds) = 0;            // 9
    virtual void set_retries(int32_t retries) = 0;                 // 10
    virtual void set_max_size(uint32_t bytes) = 0;                 // 11
    virtual void set_port(uint16_t port) = 0;                      // 12
    virtual int32_t get_version() = 0;                             // 13
    virtual int32_t get_timeout() = 0;                             // 14
    virtual int32_t get_retries() = 0;                             // 15
    virtual uint32_t get_max_size() = 0;                           // 16
    virtual uint16_t get_port() = 0;                               // 17
    // get_address returns the pointer the target keeps, which is null until an address is set.
    virtual int32_t set_address(CPmcNetworkAddress* address) = 0;  // 18
    virtual CPmcNetworkAddress* get_address() = 0;                 // 19

protected:
    ~IPmsSnmpTarget() = default;
};

// This is the community part of a target. The text is passed and returned as a C string.
class IPmsCommunityPart {
public:
    virtual int32_t set_community(const char* text) = 0;  // 0
    virtual const char* get_community() = 0;              // 1
    virtual void release() = 0;                           // 2

protected:
    ~IPmsCommunityPart() = default;
};

// This is the user-based security part of a target. Every setter reports an int32_t result, while
// the getters return plain values.
class IPmsUsmPart {
public:
    virtual const char* get_security_name() = 0;                       // 0
    virtual int32_t get_security_level() = 0;                          // 1
    virtual int32_t get_auth_protocol() = 0;                           // 2
    virtual int32_t get_priv_protocol() = 0;                           // 3
    virtual const char* get_auth_pass_phrase() = 0;                    // 4
    virtual const char* get_priv_pass_phrase() = 0;                    // 5
    virtual const char* get_context_name() = 0;                        // 6
    virtual IPmsBuffer* get_engine_id() = 0;                           // 7
    virtual int32_t set_security_name(const char* text) = 0;           // 8
    virtual int32_t set_security_level(int32_t level) = 0;             // 9
    virtual int32_t set_auth_protocol(int32_t protocol) = 0;           // 10
    virtual int32_t set_priv_protocol(int32_t protocol) = 0;           // 11
    virtual int32_t set_auth_pass_phrase(const char* text) = 0;        // 12
    virtual int32_t set_priv_pass_phrase(const char* text) = 0;        // 13
    virtual int32_t set_context_name(const char* text) = 0;            // 14
    // The engine identifier is a byte run with an explicit count, so it may contain zero bytes,
    // unlike the other text fields.
    virtual int32_t set_engine_id(const uint8_t* bytes, uint32_t count) = 0;  // 15
    virtual void release() = 0;                                        // 16

protected:
    ~IPmsUsmPart() = default;
};

// A packet pairs one target with one PDU. get_ returns the held pointer, while detach_ hands it
// over.
class IPmsSnmpPacket {
public:
    virtual void release() = 0;                              // 0
    virtual IPmsSnmpPacket* clone(int32_t* err) = 0;         // 1
    virtual bool equals(IPmsSnmpPacket* other) = 0;          // 2
    virtual void set_target(IPmsSnmpTarget* target) = 0;     // 3
    virtual void set_pdu(IPmsPdu* pdu) = 0;                  // 4
    virtual IPmsSnmpTarget* detach_target() = 0;             // 5
    virtual IPmsPdu* detach_pdu() = 0;                       // 6
    virtual IPmsSnmpTarget* get_target() = 0;                // 7
    virtual IPmsPdu* get_pdu() = 0;                          // 8
    virtual void destroy(uint32_t flags) = 0;                // 9

protected:
    ~IPmsSnmpPacket() = default;
};

using IPmsSnmpPacketList = IPmcPtrList<IPmsSnmpPacket>;

// ---- classes

class CPmsVarBind final : public IPmsVarBind {
public:
    // The copy constructor and copy assignment are deleted, so the only way to duplicate a binding
    // is clone.
    CPmsVarBind() = default;
    CPmsVarBind(const CPmsVarBind&) = delete;
    CPmsVarBind& operator=(const CPmsVarBind&) = delete;
    // release ends the object through destroy with flag 1. CPmsVarBindList, CPmsPdu and
    // CPmsSnmpPacket follow the same route.
    void release() override { destroy(1); }
    IPmsVarBind* clone(int32_t* err) override;
    bool equals(IPmsVarBind* other) override;
    int32_t set(IPmsOid* oid, IPmsValue* value) override;
    int32_t set2(IPmsOid* oid, IPmsValue* value) override { return set(oid, value); }
    void detach(IPmsOid** oid, IPmsValue** value) override;
    void set_oid(IPmsOid* oid) override;
    void set_value(IPmsValue* value) override;
    IPmsOid* get_oid() override { return oid_; }
    IPmsValue* get_value() override { return value_; }
    int32_t get_status() override { return status_; }
    void set_status(int32_t status) override { status_ = status; }
    void destroy(uint32_t flags) override;
    PMC_SMALL_OBJECT_OPERATORS

private:
    // The private destructor keeps the object off the stack and out of `delete` expressions
    // outside the class, so destroy is the only place it ends.
    ~CPmsVarBind();
    // All three fields start empty, so get_oid and get_value return null on a fresh binding.
    IPmsOid* oid_ = nullptr;
    IPmsValue* value_ = nullptr;
    int32_t status_ = 0;
};

class CPmsVarBindList final : public IPmsVarBindList {
public:
    CPmsVarBindList() = default;
    CPmsVarBindList(const CPmsVarBindList&) = delete;
    CPmsVarBindList& operator=(const CPmsVarBindList&) = delete;
    void release() override { destroy(1); }
    IPmsVarBindList* clone(int32_t* err) override;
    bool equals(IPmsVarBindList* other) override;
    // The vector's size is narrowed to 32 bits to match the interface's uint32_t count.
    uint32_t count() override { return static_cast<uint32_t>(items_.size()); }
    int32_t add(IPmsOid* oid, IPmsValue* value) override;
    int32_t append(IPmsVarBind* binding) override;
    int32_t insert(IPmsOid* oid, IPmsValue* value) override;
    int32_t prepend(IPmsVarBind* binding) override;
    int32_t remove_at(uint32_t index, IPmsVarBind** out) override;
    void pop_front(IPmsOid** oid, IPmsValue** value) override;
    IPmsVarBind* pop_front_object() override;
    IPmsVarBind* get_at(uint32_t index) override;
    IPmsVarBindList* sub_list(uint32_t start, uint32_t count, int32_t* err) override;
    IPmsVarBindList* take_first(uint32_t count, int32_t* err) override;
    uint32_t mark_error(int32_t status, int32_t index) override;
    uint32_t set_all_status(int32_t status) override;
    void destroy(uint32_t flags) override;

    // Removes and releases the bindings from index on.
    void truncate(uint32_t index);
    PMC_SMALL_OBJECT_OPERATORS

private:
    ~CPmsVarBindList();
    int32_t make_binding(IPmsOid* oid, IPmsValue* value, IPmsVarBind** out);
    // This vector holds the list's bindings in order as interface pointers. Index arguments such
    // as those of get_at and remove_at count into it.
    std::vector<IPmsVarBind*> items_;
};

class CPmsPdu final : public IPmsPdu {
public:
    CPmsPdu() = default;
    CPmsPdu(const CPmsPdu&) = delete;
    CPmsPdu& operator=(const CPmsPdu&) = delete;
    void release() override { destroy(1); }
    void clear() override;
    IPmsPdu* clone(int32_t* err) override;
    int32_t copy(IPmsPdu* other) override;
    int32_t copy_header(IPmsPdu* other) override;
    bool equals(IPmsPdu* other) override;
    int32_t get_type() override { return type_; }
    void set_type(int32_t type) override { type_ = type; }
    // This returns list_ as it stands, without creating a list, so it can be null on a fresh PDU.
    IPmsVarBindList* get_var_bind_list() override { return list_; }
    void set_var_bind_list(IPmsVarBindList* list) override;
    IPmsVarBindList* detach_var_bind_list() override;
    int32_t add_var_bind(IPmsOid* oid, IPmsValue* value) override;
    int32_t append_var_bind(IPmsVarBind* binding) override;
    int32_t insert_var_bind(IPmsOid* oid, IPmsValue* value) override;
    int32_t prepend_var_bind(IPmsVarBind* binding) override;
    void pop_var_bind(IPmsOid** oid, IPmsValue** value) override;
    IPmsVarBind* pop_var_bind_object() override;
    int32_t get_request_id() override { return request_id_; }
    int32_t get_error_status() override { return error_status_; }
    int32_t get_error_index() override { return error_index_; }
    void set_request_id(int32_t id) override { request_id_ = id; }
    void set_error_status(int32_t status) override { error_status_ = status; }
    void set_error_index(int32_t index) override { error_index_ = index; }
    PMC_SMALL_OBJECT_OPERATORS
    IPmsValue* get_time_stamp() override { return time_stamp_; }
    IPmsValue* get_trap_oid() override { return trap_oid_; }
    IPmsValue* detach_time_stamp() override;
    IPmsValue* detach_trap_oid() override;
    int32_t set_time_stamp(IPmsValue* value) override;
    int32_t set_trap_oid(IPmsValue* value) override;
    void destroy(uint32_t flags) override;

private:
    // The destructor is private for the same reason as in CPmsVarBind: destroy is the only way to
    // end a PDU.
    ~CPmsPdu();
    int32_t ensure_list();

    // A new PDU has no type (PMS_PDU_UNSET), no list, zero for request id, error status and error
    // index, and no time stamp or trap identifier.
    int32_t type_ = PMS_PDU_UNSET;
    IPmsVarBindList* list_ = nullptr;
    int32_t request_id_ = 0;
    int32_t error_status_ = 0;
    int32_t error_index_ = 0;
    IPmsValue* time_stamp_ = nullptr;
    IPmsValue* trap_oid_ = nullptr;
};

// The common part of both target kinds.
class CPmsSnmpTargetBase : public virtual IPmsSnmpTarget {
public:
    CPmsSnmpTargetBase() = default;
    CPmsSnmpTargetBase(const CPmsSnmpTargetBase&) = delete;
    CPmsSnmpTargetBase& operator=(const CPmsSnmpTargetBase&) = delete;
    void set_version(int32_t version) override { version_ = version; }
    void set_timeout(int32_t milliseconds) override { timeout_ = milliseconds; }
    void set_retries(int32_t retries) override { retries_ = retries; }
    void set_max_size(uint32_t bytes) override { max_size_ = bytes; }
    void set_port(uint16_t port) override { port_ = port; }
    int32_t get_version() override { return version_; }
    int32_t get_timeout() override { return timeout_; }
    int32_t get_retries() override { return retries_; }
    uint32_t get_max_size() override { return max_size_; }
    uint16_t get_port() override { return port_; }
    int32_t set_address(CPmcNetworkAddress* address) override;
    CPmcNetworkAddress* get_address() override { return address_; }

    // This destructor is public and virtual, unlike the interface's protected one, so the derived
    // classes' release can use `delete this`.
    virtual ~CPmsSnmpTargetBase();

protected:
    // copy_common is the shared helper for the fields of this base, which each kind's copy can use
    // before copying its own part.
    int32_t copy_common(IPmsSnmpTarget* other);

    // version_ and timeout_ start at -1, a value that differs from every version constant and from
    // any real timeout. Retries, maximum size and port start at 0, and the address starts null.
    int32_t version_ = -1;
    int32_t timeout_ = -1;
    int32_t retries_ = 0;
    uint32_t max_size_ = 0;
    CPmcNetworkAddress* address_ = nullptr;
    uint16_t port_ = 0;
};

// This target carries both the common target fields and the community part in one object.
class CPmsCommunityTarget final : public IPmsCommunityPart, public CPmsSnmpTargetBase {
public:
    CPmsCommunityTarget() = default;
    ~CPmsCommunityTarget();
    // IPmsCommunityPart
    int32_t set_community(const char* text) override;
    // This returns the stored buffer as is, which is null until a community has been set.
    const char* get_community() override { return community_; }
    // IPmsSnmpTarget
    int32_t accept(IPmsTargetVisitor* visitor) override;
    // Unlike the classes that route release through destroy(1), the target kinds release by plain
    // `delete this`.
    void release() override { delete this; }
    void clear() override;
    IPmsSnmpTarget* clone(int32_t* err) override;
    int32_t copy(IPmsSnmpTarget* other) override;
    bool equals(IPmsSnmpTarget* other) override;
    int32_t get_kind() override { return PMS_TARGET_COMMUNITY; }
    void query_part(int32_t code, void** out) override;
    PMC_SMALL_OBJECT_OPERATORS

private:
    // The community text and its size are kept as separate fields.
    char* community_ = nullptr;
    size_t community_size_ = 0;
};

// This target carries both the common target fields and the user-based security part in one
// object.
class CPmsUsmTarget final : public IPmsUsmPart, public CPmsSnmpTargetBase {
public:
    CPmsUsmTarget() = default;
    ~CPmsUsmTarget();
    // IPmsUsmPart
    const char* get_security_name() override { return security_name_.c_str(); }
    int32_t get_security_level() override { return security_level_; }
    int32_t get_auth_protocol() override { return auth_protocol_; }
    int32_t get_priv_protocol() override { return priv_protocol_; }
    const char* get_auth_pass_phrase() override { return auth_pass_.c_str(); }
    const char* get_priv_pass_phrase() override { return priv_pass_.c_str(); }
    const char* get_context_name() override { return context_name_.c_str(); }
    // This returns the address of a member, so the buffer lives only as long as this target and
    // must not be released by the caller.
    IPmsBuffer* get_engine_id() override { return &engine_id_; }
    int32_t set_security_name(const char* text) override;
    int32_t set_security_level(int32_t level) override;
    int32_t set_auth_protocol(int32_t protocol) override;
    int32_t set_priv_protocol(int32_t protocol) override;
    int32_t set_auth_pass_phrase(const char* text) override;
    int32_t set_priv_pass_phrase(const char* text) override;
    int32_t set_context_name(const char* text) override;
    int32_t set_engine_id(const uint8_t* bytes, uint32_t count) override;
    // IPmsSnmpTarget
    int32_t accept(IPmsTargetVisitor* visitor) override;
    void release() override { delete this; }
    void clear() override {}
    IPmsSnmpTarget* clone(int32_t* err) override;
    int32_t copy(IPmsSnmpTarget* other) override;
    bool equals(IPmsSnmpTarget* other) override;
    int32_t get_kind() override { return PMS_TARGET_USM; }
    void query_part(int32_t code, void** out) override;

private:
    // The levels and protocols start at 0, and the text fields and engine identifier are held by
    // value inside the target.
    CPmcString security_name_;
    int32_t security_level_ = 0;
    int32_t auth_protocol_ = 0;
    int32_t priv_protocol_ = 0;
    CPmcString auth_pass_;
    CPmcString priv_pass_;
    CPmcString context_name_;
    CPmsBuffer engine_id_;
};

class CPmsSnmpPacket final : public IPmsSnmpPacket {
public:
    CPmsSnmpPacket() = default;
    CPmsSnmpPacket(const CPmsSnmpPacket&) = delete;
    CPmsSnmpPacket& operator=(const CPmsSnmpPacket&) = delete;
    void release() override { destroy(1); }
    IPmsSnmpPacket* clone(int32_t* err) override;
    bool equals(IPmsSnmpPacket* other) override;
    void set_target(IPmsSnmpTarget* target) override;
    void set_pdu(IPmsPdu* pdu) override;
    IPmsSnmpTarget* detach_target() override;
    IPmsPdu* detach_pdu() override;
    IPmsSnmpTarget* get_target() override { return target_; }
    IPmsPdu* get_pdu() override { return pdu_; }
    void destroy(uint32_t flags) override;
    ~CPmsSnmpPacket();
    PMC_SMALL_OBJECT_OPERATORS

private:
    // Both fields start null, so get_pdu and get_target return null until something has been set.
    IPmsPdu* pdu_ = nullptr;
    IPmsSnmpTarget* target_ = nullptr;
};

// Factories; err (optional) receives 0 or an error code.
IPmsPdu* create_pdu(int32_t* err);
// Like create_pdu, each factory returns the new object and, when err is given, writes 0 or an
// error code into it.
IPmsVarBind* create_var_bind(int32_t* err);
IPmsVarBindList* create_var_bind_list(int32_t* err);
IPmsSnmpTarget* create_community_target(int32_t* err);
// The kind is one of PMS_TARGET_COMMUNITY or PMS_TARGET_USM, the values get_kind returns.
IPmsSnmpTarget* create_target_of_kind(int32_t kind, int32_t* err);
IPmsSnmpTarget* create_usm_target(int32_t* err);
IPmsSnmpPacket* create_packet(int32_t* err);
IPmsSnmpPacketList* create_packet_list(int32_t* err);

// Parts of a target (null when the target has no such part).
IPmsCommunityPart* pms_community_part(IPmsSnmpTarget* target);
// This returns null when the target has no such part, as for a community target.
IPmsUsmPart* pms_usm_part(IPmsSnmpTarget* target);
// This builds a pointer list typed for PDUs, alongside the packet list above.
IPmcPtrList<IPmsPdu>* pms_create_pdu_list(int32_t* err);
