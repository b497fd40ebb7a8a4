// The outside face of prtstatus: the get-data object and the two exported factories.
//
// A host loads prtstatus and binds, by their C++ names (decorated, not extern "C"):
//   IPmcGetData* pmc_create_get_data(int32_t* err);           (_Z19pmc_create_get_dataPi)
//   IPmcPtrList<IPmsPdu>* pms_create_pdu_list(int32_t* err);  (_Z19pms_create_pdu_listPi)
// Every exchange runs synchronously on the calling thread.
//
// Settings (registry, HKEY_LOCAL_MACHINE):
//   Software\PrinterTools\prtstatus  value "Community" (REG_SZ, at most 255 characters):
//   the SNMPv1 community a new get-data object starts with; "vortex" when the value is
//   missing, empty or too long. Read by pmc_create_get_data; set_community overrides it.
#pragma once

#include <cstdint>

#include "pmc_ptr_list.h"
#include "pms_pdu.h"

// The host's walk handler; only on_response is called. It owns the PDU it is given.
class IPmcWalkHandler {
public:
    virtual void reserved() {}                     // 0, not used
    virtual void on_response(IPmsPdu* pdu) = 0;    // 1

protected:
    ~IPmcWalkHandler() = default;
};

class IPmcGetData {
public:
    virtual void release() = 0;                                                        // 0
    // Copies at most 255 characters and the terminating zero; returns the bytes copied.
    virtual int32_t set_community(const char* text) = 0;                               // 1
    // kind 1 IPv4, 2 IPX, 4 IPv6; version 2 SNMPv3, anything else SNMPv1; time-out in ms
    // per try; retries after the first try; max_size 0 means the largest allowed.
    virtual int32_t open(const char* address, int32_t kind, uint16_t port, int32_t version, const char* security_name,
                         int32_t security_level, int32_t auth_protocol, int32_t priv_protocol,
                         const char* auth_pass_phrase, const char* priv_pass_phrase, const char* context_name,
                         int32_t timeout_ms, int32_t retries, uint32_t max_size) = 0;  // 2
    virtual int32_t add_oid(const char* oid, bool scalar) = 0;                         // 3
    virtual int32_t add_oid_integer(const char* oid, const char* instance, int32_t number) = 0;  // 4
    // The exchanges. An answer with a non-zero error-status gives -7 (a walk that reaches the
    // end of the agent's view, noSuchName, ends with 0).
    virtual int32_t set() = 0;                                                         // 5
    virtual int32_t walk(IPmcWalkHandler* handler, const char* root) = 0;              // 6
    // Copies the text form of the first answered value and its zero into buffer; -2 and the
    // buffer untouched when it does not fit in size bytes.
    virtual int32_t get_string(char* buffer, uint32_t size) = 0;                       // 7
    virtual int32_t get_integers(int32_t* numbers, int32_t count) = 0;                 // 8
    virtual int32_t get_integer(int32_t* number) = 0;                                  // 9
    virtual int32_t get_address_kind(const char* address, int32_t* kind) = 0;          // 10
    virtual void destroy(uint32_t flags) = 0;                                          // 11
    // GET; the whole answer (its header, error-status and every binding with its type) is
    // handed to the handler's on_response, which owns it; the request keeps no binding.
    virtual int32_t get_answer(IPmcWalkHandler* handler) = 0;                          // 12

protected:
    ~IPmcGetData() = default;
};

IPmcGetData* pmc_create_get_data(int32_t* err);

// The community a new object starts with (the registry setting or "vortex").
void pmc_default_community(char* out, uint32_t size);
