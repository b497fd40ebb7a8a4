// CPmcNetworkAddress: an endpoint as text, kind and UDP port.
#pragma once

#include <cstdint>

#include "pms_value.h"

// Address kinds.
enum : int32_t {
    PMC_ADDRESS_NONE = 0,
    PMC_ADDRESS_IPV4 = 1,
    PMC_ADDRESS_IPX = 2,
    // The kinds are 1, 2 and 4; PMC_ADDRESS_NONE (0) is the state of a new object until a kind is
    // set.
    PMC_ADDRESS_IPV6 = 4,
};

// Copying is deleted and the destructor is protected, so code outside the class cannot delete an
// instance; objects are ended through release() and made through new_network_address.
class CPmcNetworkAddress {
public:
    CPmcNetworkAddress() = default;
    CPmcNetworkAddress(const CPmcNetworkAddress&) = delete;
    CPmcNetworkAddress& operator=(const CPmcNetworkAddress&) = delete;

    // The trailing numbers give the order of the virtual slots, so inserting or reordering a
    // virtual function here shifts every later slot.
    virtual void release();                                                  // 0
    virtual int32_t set_from_text(const char* text);                         // 1
    virtual int32_t set(const char* text, int32_t kind, uint16_t port);      // 2
    virtual IPmsBuffer* text_buffer();                                       // 3
    // Reports the text buffer, the kind and the port through the three out-pointers in one call.
    virtual int32_t get(IPmsBuffer** text, int32_t* kind, uint16_t* port);   // 4
    virtual int32_t set_kind(int32_t kind);                                  // 5
    virtual int32_t set_port(uint16_t port);                                 // 6
    virtual int32_t get_kind();                                              // 7
    virtual uint16_t get_port();                                             // 8
    virtual bool equals(CPmcNetworkAddress* other);                          // 9
    virtual int32_t clone(CPmcNetworkAddress** out);                         // 10
    virtual bool is_valid();                                                 // 11
    virtual int32_t normalise();                                             // 12
    virtual const char* text();                                              // 13

protected:
    virtual ~CPmcNetworkAddress();

private:
    // Starts null, with kind_ at PMC_ADDRESS_NONE and port_ at 0, until a setter fills them.
    IPmsBuffer* text_ = nullptr;
    int32_t kind_ = PMC_ADDRESS_NONE;
    uint16_t port_ = 0;
};

// Factory for the class; its status code comes back through err.
CPmcNetworkAddress* new_network_address(int32_t* err);
