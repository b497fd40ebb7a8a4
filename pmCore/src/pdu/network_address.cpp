// CPmcNetworkAddress: the parts that need no address provider.
#include <cctype>
#include <cstring>
#include <new>

#include "pmc_network_address.h"

CPmcNetworkAddress::~CPmcNetworkAddress() { pms_destroy_buffer(text_); }

void CPmcNetworkAddress::release() { delete this; }

// set_from_text, equals, is_valid and normalise need the address provider (net/address_provider.cpp).

int32_t CPmcNetworkAddress::set(const char* text, int32_t kind, uint16_t port) {
    // A null text fails with -2 before anything changes, leaving kind, port and text as they were.
    if (!text) return -2;
    // The text buffer is created on the first set, so an address that was never set has no buffer.
    if (!text_) {
        int32_t e = 0;
        text_ = pms_create_buffer(&e);
        if (!text_) return e;
    }
    // Hexadecimal letters are kept in lower case.
    size_t n = std::strlen(text);
    char* lower = new (std::nothrow) char[n + 1];
    if (!lower) return -3;
    // The loop runs to i == n so the terminating zero is copied too. Only 'A' to 'F' are lowered,
    // so "FE80::1" becomes "fe80::1" while other letters keep their case.
    for (size_t i = 0; i <= n; ++i) {
        char c = text[i];
        lower[i] = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    int32_t r = text_->assign_text(lower);
    delete[] lower;
    if (r != 0) return r;
    // PMC_ADDRESS_NONE and port 0 mean "keep the current value", so a later set can change only
    // the text.
    if (kind != PMC_ADDRESS_NONE) kind_ = kind;
    if (port != 0) port_ = port;
    return 0;
}

IPmsBuffer* CPmcNetworkAddress::text_buffer() { return text_; }

// Always hands back a new buffer the caller owns: a copy of the text, or an empty buffer when none
// was ever set. kind and port are optional outputs.
int32_t CPmcNetworkAddress::get(IPmsBuffer** text, int32_t* kind, uint16_t* port) {
    if (!text) return -2;
    *text = nullptr;
    if (text_) {
        int32_t r = text_->clone(text);
        if (r != 0) return r;
    } else {
        int32_t e = 0;
        *text = pms_create_buffer(&e);
        if (!*text) return e;
    }
    if (kind) *kind = kind_;
    if (port) *port = port_;
    return 0;
}

int32_t CPmcNetworkAddress::set_kind(int32_t kind) {
    kind_ = kind;
    return 0;
}

int32_t CPmcNetworkAddress::set_port(uint16_t port) {
    port_ = port;
    return 0;
}

int32_t CPmcNetworkAddress::get_kind() { return kind_; }

uint16_t CPmcNetworkAddress::get_port() { return port_; }

int32_t CPmcNetworkAddress::clone(CPmcNetworkAddress** out) {
    if (!out) return -2;
    *out = nullptr;
    // Kind and port are copied before the text, so a source with no text still yields a copy with
    // the same kind and port.
    auto* copy = new (std::nothrow) CPmcNetworkAddress;
    if (!copy) return -2;
    copy->kind_ = kind_;
    copy->port_ = port_;
    if (text_) {
        int32_t r = copy->set(text(), kind_, port_);
        if (r != 0) {
            copy->release();
            return r;
        }
    }
    *out = copy;
    return 0;
}

const char* CPmcNetworkAddress::text() {
    // Falls back to "" when there is no buffer or it holds no data, so the result is never null.
    const uint8_t* d = text_ ? text_->data() : nullptr;
    return d ? reinterpret_cast<const char*>(d) : "";
}

CPmcNetworkAddress* new_network_address(int32_t* err) {
    auto* a = new (std::nothrow) CPmcNetworkAddress;
    if (err) *err = a ? 0 : -3;
    return a;
}
