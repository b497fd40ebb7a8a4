// prthost snmp: loads prtstatus by name and binds its two factories by their exported (C++)
// names, as a host program outside the package does.
#include "snmp_cmd.h"

// The library's headers show its final classes; the host must call through the tables only,
// never guess a class and call its code directly (that code lives in prtstatus, not here).
#pragma GCC optimize("no-devirtualize-speculatively", "no-devirtualize")

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../pmCore/include/pmc_get_data.h"
#include "win/module.h"

namespace prthost {
namespace {

using CreateGetData = IPmcGetData* (*)(int32_t*);
using CreatePduList = IPmcPtrList<IPmsPdu>* (*)(int32_t*);

constexpr const char* kCreateGetData = "_Z19pmc_create_get_dataPi";
constexpr const char* kCreatePduList = "_Z19pms_create_pdu_listPi";

int usage(const char* why) {
    if (why) {
        std::fprintf(stderr, "prthost snmp: %s (see prthost snmp --help)\n", why);
        return 2;
    }
    std::printf(
                 "usage: prthost snmp get|set|walk [-v 1] [-c COMMUNITY] [-t SECONDS] [-r RETRIES] AGENT "
                 "[OID ...|OID i VALUE ...]\n"
                 "       AGENT is [udp:|udp6:]HOST[:PORT], IPv6 as [ADDRESS]:PORT\n");
    return 2;
}

const char* type_name(uint16_t t) {
    switch (t) {
        case PMS_INTEGER: return "INTEGER";
        case PMS_OCTET_STRING: return "STRING";
        case PMS_NULL: return "NULL";
        case PMS_OID: return "OID";
        case PMS_IP_ADDRESS: return "IpAddress";
        case PMS_COUNTER32: return "Counter32";
        case PMS_GAUGE32: return "Gauge32";
        case PMS_TIMETICKS: return "Timeticks";
        case PMS_OPAQUE: return "Opaque";
        case PMS_COUNTER64: return "Counter64";
        case PMS_NO_SUCH_OBJECT: return "noSuchObject";
        case PMS_NO_SUCH_INSTANCE: return "noSuchInstance";
        case PMS_END_OF_MIB_VIEW: return "endOfMibView";
        default: return "UNKNOWN";
    }
}

std::string text_of(IPmsBuffer* b) {
    if (!b) return "";
    const uint8_t* d = b->data();
    std::string s = d ? std::string(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), b->length())) : "";
    b->destroy();
    return s;
}

std::string text_of(IPmsValue* v) { return v ? text_of(v->to_text_new(nullptr)) : ""; }

struct Printer final : IPmcWalkHandler {
    void on_response(IPmsPdu* pdu) override {
        IPmsVarBindList* l = pdu->get_var_bind_list();
        // The request carried only the walk's own binding: the first one is the answer.
        IPmsVarBind* b = l ? l->get_at(0) : nullptr;
        if (b) {
            IPmsValue* v = b->get_value();
            // The PDU is released next, so its identifier may be consumed for its text.
            std::string oid = b->get_oid() ? text_of(b->get_oid()->pop_prefix_text_new(0xFFFFFFFFu, nullptr)) : "";
            std::printf(".%s = %s: %s\n", oid.c_str(), type_name(v ? v->get_type() : 0), text_of(v).c_str());
        }
        pdu->release();
    }
};

struct Agent {
    std::string host;
    uint16_t port = 161;
};

bool parse_agent(std::string s, Agent* a) {
    if (s.rfind("udp6:", 0) == 0) s = s.substr(5);
    else if (s.rfind("udp:", 0) == 0) s = s.substr(4);
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos) return false;
        a->host = s.substr(1, close - 1);
        s = s.substr(close + 1);
        if (s.empty()) return !a->host.empty();
        if (s[0] != ':') return false;
        s = s.substr(1);
    } else {
        size_t colon = s.find(':');
        if (colon == std::string::npos || s.find(':', colon + 1) != std::string::npos) {
            a->host = s;  // no port, or a bare IPv6 address
            return !s.empty();
        }
        a->host = s.substr(0, colon);
        s = s.substr(colon + 1);
    }
    char* end = nullptr;
    unsigned long p = std::strtoul(s.c_str(), &end, 10);
    if (s.empty() || *end || p == 0 || p > 65535) return false;
    a->port = static_cast<uint16_t>(p);
    return !a->host.empty();
}

}  // namespace

int cmd_snmp(int argc, char** argv) {
    if (argc < 1) return usage("the command is get, set or walk");
    std::string what = argv[0];
    if (what == "--help" || what == "-h") {
        usage(nullptr);
        return 0;
    }
    if (what != "get" && what != "set" && what != "walk") return usage("the command is get, set or walk");
    std::string community = "public";
    double seconds = 1.0;
    int retries = 5;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        std::string o = argv[i];
        if (o == "--help") {
            usage(nullptr);
            return 0;
        }
        if (o.size() != 2 || i + 1 >= argc) return usage(("bad option " + o).c_str());
        const char* v = argv[++i];
        char* end = nullptr;
        switch (o[1]) {
            case 'v':
                if (std::strcmp(v, "1") == 0) break;
                if (std::strcmp(v, "3") == 0 || std::strcmp(v, "2c") == 0) {
                    std::fprintf(stderr, "prthost snmp: SNMP version %s is not available in this build\n", v);
                    return 1;
                }
                return usage("-v takes 1, 2c or 3");
            case 'c':
                community = v;
                break;
            case 't':
                seconds = std::strtod(v, &end);
                if (*end || seconds <= 0 || seconds > 3600) return usage("-t takes seconds");
                break;
            case 'r': {
                long r = std::strtol(v, &end, 10);
                if (*end || r < 0 || r > 100) return usage("-r takes a count");
                retries = static_cast<int>(r);
                break;
            }
            case 'u': case 'l': case 'a': case 'A': case 'x': case 'X':
                std::fprintf(stderr, "prthost snmp: SNMPv3 options are not available in this build\n");
                return 1;
            default:
                return usage(("unknown option " + o).c_str());
        }
    }
    if (i >= argc) return usage("no agent given");
    Agent agent;
    if (!parse_agent(argv[i++], &agent)) return usage("bad agent address");
    std::vector<const char*> rest(argv + i, argv + argc);
    if (what == "get" && rest.empty()) return usage("no object identifier given");
    if (what == "set" && (rest.empty() || rest.size() % 3 != 0)) return usage("set takes OID TYPE VALUE triplets");
    if (what == "walk" && rest.size() > 1) return usage("walk takes one root");

    HMODULE lib = LoadLibraryW(u"prtstatus.dll");
    if (!lib) {
        std::fprintf(stderr, "prthost snmp: cannot load prtstatus (error %u)\n", static_cast<unsigned>(GetLastError()));
        return 1;
    }
    auto create = reinterpret_cast<CreateGetData>(reinterpret_cast<void*>(GetProcAddress(lib, kCreateGetData)));
    auto lists = reinterpret_cast<CreatePduList>(reinterpret_cast<void*>(GetProcAddress(lib, kCreatePduList)));
    if (!create || !lists) {
        std::fprintf(stderr, "prthost snmp: prtstatus lacks its exports\n");
        FreeLibrary(lib);
        return 1;
    }
    int rc = 1;
    int32_t err = 0;
    IPmcGetData* g = create(&err);
    if (!g) {
        std::fprintf(stderr, "prthost snmp: cannot create the get-data object (%d)\n", err);
        FreeLibrary(lib);
        return 1;
    }
    auto fail = [&](const char* step, int32_t r) {
        std::fprintf(stderr, "prthost snmp: %s failed (%d%s)\n", step, r, r == -203 ? ": no answer" : "");
        return 1;
    };
    do {
        int32_t kind = 0;
        int32_t r = g->get_address_kind(agent.host.c_str(), &kind);
        if (r != 0 || kind == 0) {
            std::fprintf(stderr, "prthost snmp: %s is no numeric address\n", agent.host.c_str());
            break;
        }
        g->set_community(community.c_str());
        r = g->open(agent.host.c_str(), kind, agent.port, 0, "", 0, 0, 0, "", "", "",
                    static_cast<int32_t>(seconds * 1000), retries, 0);
        if (r != 0) {
            fail("open", r);
            break;
        }
        if (what == "get") {
            bool ok = true;
            for (const char* oid : rest) {
                if ((r = g->add_oid(oid, false)) != 0) {
                    ok = false;
                    fail("object identifier", r);
                    break;
                }
                char text[4096] = {};
                r = g->get_string(text, sizeof text);
                if (r != 0) {
                    ok = false;
                    fail(oid, r);
                    break;
                }
                // A GET through the get-data object yields the value's text only, not its type.
                std::printf("%s%s = %s\n", oid[0] == '.' ? "" : ".", oid, text);
            }
            rc = ok ? 0 : 1;
        } else if (what == "set") {
            bool ok = true;
            for (size_t k = 0; k < rest.size(); k += 3) {
                if (std::strcmp(rest[k + 1], "i") != 0) {
                    g->release();
                    FreeLibrary(lib);
                    return usage("set takes the type i (INTEGER) only");
                }
                char* end = nullptr;
                long v = std::strtol(rest[k + 2], &end, 10);
                if (*end || v < INT32_MIN || v > INT32_MAX) {
                    g->release();
                    FreeLibrary(lib);
                    return usage("bad INTEGER value");
                }
                if ((r = g->add_oid_integer(rest[k], "", static_cast<int32_t>(v))) != 0) {
                    ok = false;
                    fail("object identifier", r);
                    break;
                }
            }
            if (ok && (r = g->set()) != 0) ok = (fail("set", r), false);
            if (ok)
                for (size_t k = 0; k < rest.size(); k += 3)
                    std::printf("%s%s = INTEGER: %s\n", rest[k][0] == '.' ? "" : ".", rest[k], rest[k + 2]);
            rc = ok ? 0 : 1;
        } else {
            const char* root = rest.empty() ? "1.3.6.1.2.1" : rest[0];
            if ((r = g->add_oid(root, false)) != 0) {
                fail("object identifier", r);
                break;
            }
            Printer p;
            r = g->walk(&p, root);
            if (r != 0) {
                fail("walk", r);
                break;
            }
            rc = 0;
        }
    } while (false);
    g->release();
    FreeLibrary(lib);
    return rc;
}

}  // namespace prthost
