// Values and bindings printed the way Net-SNMP's command-line tools print them with numeric
// identifiers (snmpget -On): ".1.3.6.1.2.1.1.5.0 = STRING: \"name\"". quick gives the -Oq form
// of the value (no type word, time ticks as d:h:mm:ss.cc). Calls the values through their tables
// only, so a host may use it on objects it got from the library.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "pms_pdu.h"

namespace pms_print {

inline bool printable(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0x09 && c <= 0x0D); }

// Sixteen bytes a line, each as two capitals and a space.
inline std::string hex_lines(const uint8_t* d, uint32_t n) {
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0 && i % 16 == 0) out += '\n';
        std::snprintf(b, sizeof b, "%02X ", d[i]);
        out += b;
    }
    return out;
}

inline std::string uptime(uint32_t ticks, bool quick) {
    uint32_t cs = ticks % 100, t = ticks / 100;
    uint32_t days = t / 86400;
    t %= 86400;
    uint32_t h = t / 3600, m = (t % 3600) / 60, s = t % 60;
    char b[64];
    if (quick)
        std::snprintf(b, sizeof b, "%u:%u:%02u:%02u.%02u", days, h, m, s, cs);
    else if (days == 0)
        std::snprintf(b, sizeof b, "%u:%02u:%02u.%02u", h, m, s, cs);
    else
        std::snprintf(b, sizeof b, "%u day%s, %u:%02u:%02u.%02u", days, days == 1 ? "" : "s", h, m, s, cs);
    return b;
}

inline std::string oid_text(IPmsValue* id) {
    std::string out;
    char b[16];
    uint32_t n = id ? id->get_length() : 0;
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, ".%u", id->get_element(i, nullptr));
        out += b;
    }
    return out.empty() ? "." : out;
}

inline std::string value(IPmsValue* v, bool quick = false) {
    if (!v) return quick ? "" : "NULL";
    auto typed = [quick](const char* word, const std::string& text) {
        return quick ? text : std::string(word) + ": " + text;
    };
    char b[64];
    switch (v->get_type()) {
        case PMS_INTEGER:
            std::snprintf(b, sizeof b, "%d", v->get_int32(nullptr));
            return typed("INTEGER", b);
        case PMS_COUNTER32:
        case PMS_GAUGE32:
            std::snprintf(b, sizeof b, "%u", v->get_uint32(nullptr));
            return typed(v->get_type() == PMS_COUNTER32 ? "Counter32" : "Gauge32", b);
        case PMS_TIMETICKS: {
            uint32_t t = v->get_uint32(nullptr);
            std::snprintf(b, sizeof b, "(%u) ", t);
            return quick ? uptime(t, true) : "Timeticks: " + std::string(b) + uptime(t, false);
        }
        case PMS_COUNTER64: {
            uint64_t c = (static_cast<uint64_t>(v->get_high32(nullptr)) << 32) | v->get_low32(nullptr);
            std::snprintf(b, sizeof b, "%" PRIu64, c);
            return typed("Counter64", b);
        }
        case PMS_OID: return typed("OID", oid_text(v));
        case PMS_IP_ADDRESS: {
            uint32_t n = 0;
            const uint8_t* d = v->get_raw(&n, nullptr);
            if (!d || n != 4) return typed("IpAddress", "");
            std::snprintf(b, sizeof b, "%u.%u.%u.%u", d[0], d[1], d[2], d[3]);
            return typed("IpAddress", b);
        }
        case PMS_NULL: return quick ? "" : "NULL";
        case PMS_NO_SUCH_OBJECT: return "No Such Object available on this agent at this OID";
        case PMS_NO_SUCH_INSTANCE: return "No Such Instance currently exists at this OID";
        case PMS_END_OF_MIB_VIEW: return "No more variables left in this MIB View (It is past the end of the MIB tree)";
        case PMS_OPAQUE: {
            uint32_t n = 0;
            const uint8_t* d = v->get_raw(&n, nullptr);
            return typed("OPAQUE", d ? hex_lines(d, n) : "");
        }
        default: {
            // OCTET STRING (and kinds the tools do not know, shown by their bytes).
            uint32_t n = 0;
            const uint8_t* d = v->get_raw(&n, nullptr);
            if (!d || n == 0) return "\"\"";
            bool hex = v->get_type() != PMS_OCTET_STRING;
            for (uint32_t i = 0; i < n && !hex; ++i) hex = !printable(d[i]);
            if (hex) return quick ? "\"" + hex_lines(d, n) + "\"" : "Hex-STRING: " + hex_lines(d, n);
            std::string s = quick ? "\"" : "STRING: \"";
            for (uint32_t i = 0; i < n; ++i) {
                if (d[i] == '"' || d[i] == '\\') s += '\\';
                s += static_cast<char>(d[i]);
            }
            return s + "\"";
        }
    }
}

// An identifier's text, read from a copy taken through its table.
inline std::string oid_text(IPmsOid* id) {
    IPmsValue* copy = id ? id->get_value_new(PMS_OID, true, nullptr) : nullptr;
    std::string s = oid_text(copy);
    if (copy) copy->release();
    return s;
}

// One binding: "OID = value".
inline std::string binding(IPmsVarBind* b) {
    return oid_text(b ? b->get_oid() : nullptr) + " = " + value(b ? b->get_value() : nullptr);
}

}  // namespace pms_print
