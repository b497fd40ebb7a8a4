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
#include "../../pmCore/include/pms_print.h"
#include "win/module.h"

namespace prthost {
namespace {

using CreateGetData = IPmcGetData* (*)(int32_t*);
using CreatePduList = IPmcPtrList<IPmsPdu>* (*)(int32_t*);

// Exported names that GetProcAddress must match exactly; changing either factory's C++ signature
// changes its exported name and breaks the lookup.
constexpr const char* kCreateGetData = "_Z19pmc_create_get_dataPi";
constexpr const char* kCreatePduList = "_Z19pms_create_pdu_listPi";

// Given a reason, writes it to stderr and returns 2. Given null, prints the full usage to stdout
// and still returns 2, which is why the --help paths ignore the result and return 0.
int usage(const char* why) {
    if (why) {
        std::fprintf(stderr, "prthost snmp: %s (see prthost snmp --help)\n", why);
        return 2;
    }
    std::printf(
                 "usage: prthost snmp get|set|walk [-v 1|3] [-c COMMUNITY] [-t SECONDS] [-r RETRIES]\n"
                 "                 [-u USER] [-l noAuthNoPriv|authNoPriv|authPriv] [-a MD5|SHA] [-A PASSPHRASE]\n"
                 "                 [-x DES|AES] [-X PASSPHRASE] AGENT [OID ...|OID i VALUE ...]\n"
                 "       AGENT is [udp:|udp6:]HOST[:PORT], IPv6 as [ADDRESS]:PORT\n");
    return 2;
}

// Indexes the table by the agent's error status, so 2 gives "noSuchName". Anything outside 0..18,
// including negatives, gives "unknown".
const char* status_name(int32_t s) {
    static const char* const names[] = {
        "noError",    "tooBig",        "noSuchName",        "badValue",           "readOnly",
        "genErr",     "noAccess",      "wrongType",         "wrongLength",        "wrongEncoding",
        "wrongValue", "noCreation",    "inconsistentValue", "resourceUnavailable", "commitFailed",
        "undoFailed", "authorizationError", "notWritable",  "inconsistentName"};
    return s >= 0 && s < 19 ? names[s] : "unknown";
}

// Prints the first binding of each answer of a walk (the request carried only the walk's own).
struct Printer final : IPmcWalkHandler {
    // Releases each answer after printing it. A missing or empty binding list prints nothing but
    // still releases the answer.
    void on_response(IPmsPdu* pdu) override {
        IPmsVarBindList* l = pdu->get_var_bind_list();
        if (IPmsVarBind* b = l ? l->get_at(0) : nullptr) std::printf("%s\n", pms_print::binding(b).c_str());
        pdu->release();
    }
};

// Prints every binding of a GET's answer, or the agent's refusal.
struct GetPrinter final : IPmcWalkHandler {
    // Keeps the answer's status for cmd_snmp's exit code. The error index counts from 1, so index
    // 2 selects get_at(1). An index of 0 or one past the list prints the reason without a failed
    // object.
    void on_response(IPmsPdu* pdu) override {
        IPmsVarBindList* l = pdu->get_var_bind_list();
        uint32_t n = l ? l->count() : 0;
        status = pdu->get_error_status();
        if (status != 0) {
            int32_t at = pdu->get_error_index();
            IPmsVarBind* b = at >= 1 && static_cast<uint32_t>(at) <= n ? l->get_at(static_cast<uint32_t>(at - 1)) : nullptr;
            std::string failed = b && b->get_oid() ? pms_print::oid_text(b->get_oid()) : "";
            std::fprintf(stderr, "Error in packet\nReason: (%s)\n", status_name(status));
            if (!failed.empty()) std::fprintf(stderr, "Failed object: %s\n", failed.c_str());
        } else {
            for (uint32_t i = 0; i < n; ++i) std::printf("%s\n", pms_print::binding(l->get_at(i)).c_str());
        }
        pdu->release();
    }
    // Starts at 0, so if no answer is delivered the run is treated as a success.
    int32_t status = 0;
};

// Identifiers are accepted with or without their leading dot.
const char* bare(const char* oid) { return oid[0] == '.' ? oid + 1 : oid; }

// Collects the SNMPv3 settings as numbers passed straight to open. any_v3_option is set by -u, -l,
// -a, -x, -A and -X so they can be rejected without -v 3.
struct Security {
    bool v3 = false;
    std::string user;
    int32_t level = 0;  // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv
    int32_t auth = 1;   // 1 MD5, 2 SHA
    int32_t priv = 1;   // 1 DES, 2 AES
    std::string auth_pass, priv_pass;
    bool any_v3_option = false;
};

struct Agent {
    std::string host;
    // Used whenever the agent text carries no port.
    uint16_t port = 161;
};

// Strips a udp: or udp6: prefix first. "[::1]:1161" gives host "::1" and port 1161, while "[::1]"
// keeps port 161. Without brackets, exactly one colon splits host and port ("printer:162"). No
// colon, or two or more ("fe80::1"), makes the whole text the host. The port must be decimal
// 1..65535 with nothing after it, so "host:" fails.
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

// argv[0] is the verb, then options, then the agent, then operands. All checks finish before
// prtstatus is loaded, so a usage error never loads the library.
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
    Security sec;
    int i = 1;
    // Options end at the first argument that does not start with '-' followed by a character, so a
    // lone "-" is taken as the agent. Every option takes a value, so a long option or a missing
    // value is an error.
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
                if (std::strcmp(v, "1") == 0) {
                    sec.v3 = false;
                    break;
                }
                if (std::strcmp(v, "3") == 0) {
                    sec.v3 = true;
                    break;
                }
                if (std::strcmp(v, "2c") == 0) {
                    // The library's exported object speaks SNMPv1 and SNMPv3 only.
                    std::fprintf(stderr, "prthost snmp: SNMP version 2c is not available through prtstatus\n");
                    return 1;
                }
                return usage("-v takes 1 or 3");
            case 'c':
                community = v;
                break;
            case 't':
                seconds = std::strtod(v, &end);
                // Fractional seconds in (0, 3600] are accepted; open receives milliseconds, so 0.5
                // becomes 500.
                if (*end || seconds <= 0 || seconds > 3600) return usage("-t takes seconds");
                break;
            case 'r': {
                long r = std::strtol(v, &end, 10);
                if (*end || r < 0 || r > 100) return usage("-r takes a count");
                retries = static_cast<int>(r);
                break;
            }
            case 'u':
                sec.user = v;
                sec.any_v3_option = true;
                break;
            case 'l':
                if (std::strcmp(v, "noAuthNoPriv") == 0) sec.level = 0;
                else if (std::strcmp(v, "authNoPriv") == 0) sec.level = 1;
                else if (std::strcmp(v, "authPriv") == 0) sec.level = 2;
                else return usage("-l takes noAuthNoPriv, authNoPriv or authPriv");
                sec.any_v3_option = true;
                break;
            case 'a':
                if (std::strcmp(v, "MD5") == 0) sec.auth = 1;
                else if (std::strcmp(v, "SHA") == 0) sec.auth = 2;
                else return usage("-a takes MD5 or SHA");
                sec.any_v3_option = true;
                break;
            case 'x':
                if (std::strcmp(v, "DES") == 0) sec.priv = 1;
                else if (std::strcmp(v, "AES") == 0) sec.priv = 2;
                else return usage("-x takes DES or AES");
                sec.any_v3_option = true;
                break;
            case 'A':
                sec.auth_pass = v;
                sec.any_v3_option = true;
                break;
            case 'X':
                sec.priv_pass = v;
                sec.any_v3_option = true;
                break;
            default:
                return usage(("unknown option " + o).c_str());
        }
    }
    // Checked after the loop, so -v 3 may appear before or after the v3 options. Level 1 needs -A,
    // and level 2 needs both -A and -X.
    if (sec.any_v3_option && !sec.v3) return usage("SNMPv3 options need -v 3");
    if (sec.v3) {
        if (sec.user.empty()) return usage("-v 3 needs a user name (-u)");
        if (sec.level >= 1 && sec.auth_pass.empty()) return usage("authentication needs a pass phrase (-A)");
        if (sec.level == 2 && sec.priv_pass.empty()) return usage("privacy needs a pass phrase (-X)");
    }
    if (i >= argc) return usage("no agent given");
    Agent agent;
    if (!parse_agent(argv[i++], &agent)) return usage("bad agent address");
    std::vector<const char*> rest(argv + i, argv + argc);
    if (what == "get" && rest.empty()) return usage("no object identifier given");
    // set operands come as OID TYPE VALUE triplets, so seven operands are rejected.
    if (what == "set" && (rest.empty() || rest.size() % 3 != 0)) return usage("set takes OID TYPE VALUE triplets");
    // walk accepts zero or one root; with none, it uses the default at the walk branch.
    if (what == "walk" && rest.size() > 1) return usage("walk takes one root");

    // From here on, every exit must call FreeLibrary, and once g exists also g->release(). The
    // do/while(false) lets each error break to the shared cleanup, and rc stays 1 unless a branch
    // sets it.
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
    // Prints the failing step and code, adding a note for -203. Its return value is ignored
    // because rc is already 1.
    auto fail = [&](const char* step, int32_t r) {
        std::fprintf(stderr, "prthost snmp: %s failed (%d%s)\n", step, r, r == -203 ? ": no answer" : "");
        return 1;
    };
    do {
        int32_t kind = 0;
        // A nonzero result or a kind of 0 rejects the host, which must already be a numeric
        // address. The kind found here is passed on to open.
        int32_t r = g->get_address_kind(agent.host.c_str(), &kind);
        if (r != 0 || kind == 0) {
            std::fprintf(stderr, "prthost snmp: %s is no numeric address\n", agent.host.c_str());
            break;
        }
        g->set_community(community.c_str());
        // The fourth argument is 2 for SNMPv3 and 0 for SNMPv1, and the v1 call leaves every
        // security field empty or zero. Both calls pass the timeout in milliseconds.
        if (sec.v3)
            r = g->open(agent.host.c_str(), kind, agent.port, 2, sec.user.c_str(), sec.level, sec.auth, sec.priv,
                        sec.auth_pass.c_str(), sec.priv_pass.c_str(), "", static_cast<int32_t>(seconds * 1000),
                        retries, 0);
        else
            r = g->open(agent.host.c_str(), kind, agent.port, 0, "", 0, 0, 0, "", "", "",
                        static_cast<int32_t>(seconds * 1000), retries, 0);
        if (r != 0) {
            fail("open", r);
            break;
        }
        if (what == "get") {
            bool ok = true;
            for (const char* oid : rest) {
                // All identifiers are added before the single get_answer, and the first rejected
                // one stops the request.
                if ((r = g->add_oid(bare(oid), false)) != 0) {
                    ok = false;
                    fail("object identifier", r);
                    break;
                }
            }
            if (!ok) break;
            GetPrinter p;
            if ((r = g->get_answer(&p)) != 0) {
                fail("get", r);
                break;
            }
            // The exit code is 1 when the agent answers with an error status, even though the
            // exchange itself worked.
            rc = p.status == 0 ? 0 : 1;
        } else if (what == "set") {
            bool ok = true;
            for (size_t k = 0; k < rest.size(); k += 3) {
                // Type and value are checked inside the loop, so earlier triplets may already be
                // added when a bad one appears. These returns leave outside the do/while and
                // therefore do their own cleanup.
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
                if ((r = g->add_oid_integer(bare(rest[k]), "", static_cast<int32_t>(v))) != 0) {
                    ok = false;
                    fail("object identifier", r);
                    break;
                }
            }
            // The comma expression reports the failure and then clears ok.
            if (ok && (r = g->set()) != 0) ok = (fail("set", r), false);
            // The agent echoes the values it took; only INTEGERs are sent.
            if (ok)
                for (size_t k = 0; k < rest.size(); k += 3)
                    std::printf(".%s = INTEGER: %ld\n", bare(rest[k]), std::strtol(rest[k + 2], nullptr, 10));
            rc = ok ? 0 : 1;
        } else {
            const char* root = rest.empty() ? "1.3.6.1.2.1" : bare(rest[0]);
            if ((r = g->add_oid(root, false)) != 0) {
                fail("object identifier", r);
                break;
            }
            Printer p;
            // The root is passed again here. Printer prints only the first binding of each answer.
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
