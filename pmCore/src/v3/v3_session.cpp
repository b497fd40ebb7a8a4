// SNMPv3 session over Net-SNMP's public API. Its globals are process-wide, so every request runs
// under one lock with the library initialised for it and shut down after it.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>
#include <mutex>

#include "pmc_log.h"
#include "pms_usm.h"
#include "pms_v3.h"

namespace {

int g_refs = 0;  // guarded by request_lock()
// Net-SNMP 5.9 leaks its MIB tables on every init_snmp after a shutdown, so the library stays
// up once initialised and is shut down when prtstatus unloads.
bool g_initialised = false;

std::mutex& request_lock() {
    static std::mutex lock;
    return lock;
}

void log_error(netsnmp_session* s, const char* fn) {
    int sys = 0, snmp = 0;
    char* msg = nullptr;
    snmp_error(s, &sys, &snmp, &msg);
    if (sys && snmp && msg && *msg)
        pmc_snmp_log().log(1, "%s(): ErrNo = %d, SnmpErrNo = %d, %s", fn, sys, snmp, msg);
    else
        pmc_snmp_log().log(1, "%s(): unknown", fn);
    free(msg);
}

void library_up() {
    if (g_refs++ == 0 && !g_initialised) {
        g_initialised = true;
        // Nothing outside the process: no configuration files, no persistent state.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT, NETSNMP_OID_OUTPUT_NUMERIC);
        // Identifiers travel as numbers: no MIB files are read, which is most of init_snmp's time.
        netsnmp_set_mib_directory("/nonexistent");
        // The library's own log lines (missing MIB modules) stay out of the caller's stderr;
        // its errors reach our log through snmp_error. Shutting down drops the handler.
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
        init_snmp("prtstatus");
        pms_usm_self_check();
    }
}

void library_down() { --g_refs; }

struct Unload {
    ~Unload() {
        std::lock_guard<std::mutex> hold(request_lock());
        if (g_initialised) snmp_shutdown("prtstatus");
    }
} g_unload;

const oid kHmacMd5[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
const oid kHmacSha1[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const oid kDes[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};
const oid kAes[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 4};

}  // namespace

int pms_map_net_snmp_error(int e) {
    switch (e) {
    case 0: return 0;
    case -11: case -13: case -29: case -31: case -38: case -41: case -47: case -48: case -49: case -50: case -64:
        return -250;
    case -62: return -3;
    case -3: case -4: case -5: case -14: case -17: case -19: case -23: case -27: case -28: case -45: case -56:
    case -57: case -58: case -59: case -60: case -61:
        return -2;
    case -30: case -33: case -34: case -35: case -36: case -37: case -42: case -43: case -44: case -46:
        return -214;
    case -25: case -32: return -204;
    case -24: return -203;
    case -12: return -205;
    default: return -200;  // includes the library's newer numbers below -64
    }
}

int pms_v3_request(const std::string& peer, const PmsV3User& user, PmsV3Command command,
                   std::vector<PmsV3Binding>& bindings, int timeout_ms, int retries, long* error_status) {
    if (error_status) *error_status = 0;
    if (user.name.empty() || user.level < 0 || user.level > 2 || bindings.empty()) return -2;
    std::lock_guard<std::mutex> hold(request_lock());
    library_up();
    struct Down {
        ~Down() { library_down(); }
    } down;

    netsnmp_session in;
    snmp_sess_init(&in);
    in.version = SNMP_VERSION_3;
    in.peername = const_cast<char*>(peer.c_str());
    in.timeout = static_cast<long>(timeout_ms) * 1000;
    in.retries = retries;
    in.securityName = const_cast<char*>(user.name.c_str());
    in.securityNameLen = user.name.size();
    in.securityLevel = user.level + 1;
    in.contextName = const_cast<char*>(user.context.c_str());
    in.contextNameLen = user.context.size();
    in.securityModel = SNMP_SEC_MODEL_USM;
    if (user.level >= 1) {
        in.securityAuthProto = const_cast<oid*>(user.sha ? kHmacSha1 : kHmacMd5);
        in.securityAuthProtoLen = 10;
        in.securityAuthKeyLen = USM_AUTH_KU_LEN;
        if (user.auth_pass.empty()) {
            in.securityAuthKeyLen = 0;
        } else if (int rc = generate_Ku(in.securityAuthProto, 10,
                                        reinterpret_cast<const u_char*>(user.auth_pass.data()),
                                        user.auth_pass.size(), in.securityAuthKey, &in.securityAuthKeyLen)) {
            pmc_snmp_log().log(1, "generate_Ku(): %d", rc);
            return pms_map_net_snmp_error(rc);
        }
    }
    if (user.level == 2) {
        in.securityPrivProto = const_cast<oid*>(user.aes ? kAes : kDes);
        in.securityPrivProtoLen = 10;
        in.securityPrivKeyLen = USM_PRIV_KU_LEN;
        const std::string& pass = user.priv_pass.empty() ? user.auth_pass : user.priv_pass;
        if (int rc = generate_Ku(in.securityAuthProto, 10, reinterpret_cast<const u_char*>(pass.data()),
                                 pass.size(), in.securityPrivKey, &in.securityPrivKeyLen)) {
            pmc_snmp_log().log(1, "generate_Ku(): %d", rc);
            return pms_map_net_snmp_error(rc);
        }
    }

    netsnmp_session* ss = snmp_open(&in);
    if (!ss) {
        int sys = 0, snmp = 0;
        char* msg = nullptr;
        snmp_error(&in, &sys, &snmp, &msg);
        pmc_snmp_log().log(1, "snmp_open(): ErrNo = %d, SnmpErrNo = %d, %s", sys, snmp, msg ? msg : "");
        free(msg);
        return snmp ? pms_map_net_snmp_error(snmp) : -200;
    }
    // The library keeps users by engine and name across sessions; this request's keys must not
    // answer for the next one, so its user goes with the session.
    struct Close {
        netsnmp_session* s;
        const std::string& name;
        ~Close() {
            while (usmUser* u = usm_get_user(s->securityEngineID, s->securityEngineIDLen,
                                             const_cast<char*>(name.c_str()))) {
                usm_remove_user(u);
                usm_free_user(u);
            }
            snmp_close(s);
        }
    } close{ss, user.name};

    int type = command == PmsV3Command::get ? SNMP_MSG_GET
               : command == PmsV3Command::getnext ? SNMP_MSG_GETNEXT : SNMP_MSG_SET;
    netsnmp_pdu* pdu = snmp_pdu_create(type);
    if (!pdu) return -3;
    for (const PmsV3Binding& b : bindings) {
        oid name[MAX_OID_LEN];
        size_t name_len = MAX_OID_LEN;
        if (!snmp_parse_oid(b.oid.c_str(), name, &name_len)) {
            pmc_snmp_log().log(1, "snmp_parse_oid(): %s", b.oid.c_str());
            snmp_free_pdu(pdu);
            return -2;
        }
        if (command == PmsV3Command::set) {
            if (int rc = snmp_add_var(pdu, name, name_len, b.type, b.value.c_str())) {
                log_error(ss, "snmp_add_var");
                snmp_free_pdu(pdu);
                return pms_map_net_snmp_error(rc);
            }
        } else {
            snmp_add_null_var(pdu, name, name_len);
        }
    }

    netsnmp_pdu* answer = nullptr;
    int status = snmp_synch_response(ss, pdu, &answer);  // takes the request PDU
    struct Free {
        netsnmp_pdu* p;
        ~Free() {
            if (p) snmp_free_pdu(p);
        }
    } free_answer{answer};
    if (status == STAT_TIMEOUT) {
        log_error(ss, "snmp_synch_response");
        return -203;
    }
    if (status != STAT_SUCCESS) {
        log_error(ss, "snmp_synch_response");
        return pms_map_net_snmp_error(ss->s_snmp_errno);
    }
    if (!answer) return -204;
    if (error_status) *error_status = answer->errstat;

    std::vector<PmsV3Binding> out;
    for (netsnmp_variable_list* v = answer->variables; v; v = v->next_variable) {
        PmsV3Binding b;
        char buf[2048];
        if (snprint_objid(buf, sizeof buf, v->name, v->name_length) < 0) return -10;
        b.oid = buf;
        if (snprint_value(buf, sizeof buf, v->name, v->name_length, v) < 0) return -10;
        b.value = buf;
        b.type = static_cast<char>(v->type);
        out.push_back(std::move(b));
    }
    bindings = std::move(out);
    return 0;
}
