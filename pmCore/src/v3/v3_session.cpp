// SNMPv3 session over Net-SNMP's public API. Its globals are process-wide, so every request runs
// under one lock. Net-SNMP builds, secures and parses the messages; they travel through a
// transport of our own over our datagram sockets, and only datagrams from the target's address
// reach Net-SNMP.
#include "v3_session.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmpusm.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "../net/address_provider.h"
#include "../net/datagram_socket.h"
#include "pmc_log.h"
#include "pms_broadcast.h"
#include "pms_print.h"
#include "pms_usm.h"
#include "pms_v3.h"

namespace pmc {
namespace {

// Names used in trace lines. Both send_sync overloads log under kSendSync.
constexpr const char* kSendSync = "v3RequestSession::send_sync(IPmsSnmpPacket*)";
constexpr const char* kSendSyncInternal = "v3RequestSession::send_sync_internal(IPmsPdu*, IPmsSnmpTarget*)";
// Largest number of arcs in one binding's name. convert_binding rejects longer names.
constexpr size_t kOidBuffer = 128;
// Room for one received datagram. It is also the transport's msgMaxSize.
constexpr uint32_t kReceiveBuffer = 65535;

// ---- library lifetime

// Requests in flight; guarded by request_lock().
int g_refs = 0;
// Net-SNMP 5.9 cannot be initialised again after snmp_shutdown without leaking (its MIB tree,
// enum lists and registered handlers are rebuilt on top of the old ones), so it is initialised
// on the first request and shut down when prtstatus unloads. Per-request state is dropped by
// hand: the session is closed and its user removed after every request.
bool g_initialised = false;

// Serializes every request and the unload, because Net-SNMP's globals are shared by the whole
// process.
std::mutex& request_lock() {
    static std::mutex lock;
    return lock;
}

// Must be called under request_lock. Raises the in-flight count. The first request of the process
// also configures and initialises the library; later ones only count, because g_initialised never
// goes back to false.
void library_up() {
    if (g_refs++ == 0 && !g_initialised) {
        g_initialised = true;
        // Nothing outside the process: no configuration files, no persistent state.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        // Values print without type labels and names print as numbers, so printing needs no MIB
        // lookups.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT, NETSNMP_OID_OUTPUT_NUMERIC);
        // Identifiers travel as numbers: no MIB files are read, which is most of init_snmp's time.
        netsnmp_set_mib_directory("/nonexistent");
        // The library's own log lines stay out of the caller's stderr; its errors reach our log
        // through snmp_error.
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
        // init_snmp reads the settings above, so they must be set before this call.
        init_snmp("prtstatus");
        // Runs once the library is initialised. Its result is cached, and a failure only reaches
        // the log; the request goes on.
        pms_usm_self_check();
    }
}

// Only lowers the count. The library stays initialised until g_unload runs.
void library_down() { --g_refs; }

// Its destructor runs during static destruction. It shuts Net-SNMP down only if some request
// initialised it, and takes the request lock so the shutdown cannot overlap a running request.
struct Unload {
    ~Unload() {
        std::lock_guard<std::mutex> hold(request_lock());
        if (g_initialised) snmp_shutdown("prtstatus");
    }
} g_unload;

// Protocol identifiers for the session template. derive_usm_keys points the session at these
// arrays.
const oid kHmacMd5[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
const oid kHmacSha1[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const oid kDes[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};
const oid kAes[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 4};
// Transport domains of 7 and 9 arcs. make_transport sets domain_length to match the one it picks.
const oid kUdpDomain[7] = {1, 3, 6, 1, 6, 1, 1};
const oid kUdp6Domain[9] = {1, 3, 6, 1, 2, 1, 100, 1, 2};

// Logs the detailed line only when the system error, the SNMP error and the message are all
// present; otherwise it logs "unknown". snmp_error allocates msg, and it is freed on both paths;
// free accepts null.
void log_net_snmp_error(netsnmp_session* s, const char* fn) {
    int sys = 0, snmp = 0;
    char* msg = nullptr;
    snmp_error(s, &sys, &snmp, &msg);
    if (sys && snmp && msg && *msg)
        pmc_snmp_log().log(PMC_LOG_ERROR, "%s(): ErrNo = %d, SnmpErrNo = %d, %s", fn, sys, snmp, msg);
    else
        pmc_snmp_log().log(PMC_LOG_ERROR, "%s(): unknown", fn);
    free(msg);
}

// ---- our transport

// The state behind one session's transport. Net-SNMP owns the netsnmp_transport (it frees it,
// and the pointer holder in its data field, on close); this state belongs to the request.
struct Wire {
    // Created by open and released with the Wire.
    DataGramSocket* socket = nullptr;
    CPmcNetworkAddress* target = nullptr;  // the target's, borrowed, or owned_target
    // A copy of the target's address with its port filled in, made by open_session and released
    // with the Wire. Null when the target's own address already has a port.
    CPmcNetworkAddress* owned_target = nullptr;
    CPmcNetworkAddress* sender = nullptr;  // where the pending datagram came from
    // The target as a socket address. wire_send sends to it, and wait accepts datagrams only from
    // it.
    SockAddr to;
    // Receive buffer that open sizes to kReceiveBuffer. pending_length and has_pending describe
    // the one datagram wait took in until wire_recv consumes it.
    std::vector<uint8_t> pending;
    uint32_t pending_length = 0;
    bool has_pending = false;
    // Net-SNMP's session code wants a descriptor it can name in its read sets; it never reads
    // from it. An event counter that is never signalled keeps any wait of its own on it from
    // spinning: such a wait just times out.
    int marker = -1;
    // Peer text from v3_peer_name. wire_fmtaddr hands Net-SNMP copies of it.
    std::string peer;

    // Releases only what open and open_session acquired. target is borrowed, and it is not
    // released unless it is also owned_target.
    ~Wire() {
        if (socket) socket->release();
        if (sender) sender->release();
        if (owned_target) owned_target->release();
        if (marker >= 0) close(marker);
    }

    // Returns 0 on success. It returns -3 when the sender address cannot be made, the socket's own
    // error when creation fails, -2 when the address has no socket form, and -201 when the event
    // counter fails or its descriptor does not fit an fd_set. A failed open leaves partial state
    // for the destructor.
    int32_t open(CPmcNetworkAddress* address, const std::string& peer_text) {
        target = address;
        peer = peer_text;
        int32_t e = 0;
        sender = new_network_address(&e);
        if (!sender) return -3;
        int32_t r = create_datagram_socket(address->get_kind(), 0, &socket);
        if (r != 0) return r;
        if (!socket->to_sockaddr(address, &to)) return -2;
        pending.resize(kReceiveBuffer);
        marker = eventfd(0, EFD_CLOEXEC);
        // run_exchange puts the marker into an fd_set with FD_SET, so the descriptor must be below
        // FD_SETSIZE.
        return marker >= 0 && marker < FD_SETSIZE ? 0 : -201;
    }

    // Waits up to ms for a datagram from the target; others are dropped. 0, -203 or the
    // socket's error.
    int32_t wait(int64_t ms) {
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            uint32_t got = 0;
            SockAddr from;
            // Each receive waits at most the time left. A negative ms becomes 0.
            int32_t r = socket->receive_raw(pending.data(), static_cast<uint32_t>(pending.size()),
                                            static_cast<int32_t>(ms < 0 ? 0 : ms), &got, &from);
            if (r != 0) return r;
            // A datagram from any other endpoint is dropped, and the wait resumes with the
            // remaining time. For example, with 1000 ms left, a stray datagram after 300 ms leaves
            // 700 ms for the next receive.
            if (from.same_endpoint(to) && socket->from_sockaddr(from, sender)) {
                pending_length = got;
                has_pending = true;
                return 0;
            }
            pmc_snmp_log().log(PMC_LOG_DEBUG, "[v3RequestSession] answer from another address dropped.");
            auto now = std::chrono::steady_clock::now();
            ms -= std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
            start = now;
            // -203 here means the time ran out while only strays arrived.
            if (ms <= 0) return -203;
        }
    }
};

// t->data holds a malloc'd pointer to the Wire, not the Wire itself. A null transport or null data
// gives null.
Wire* wire_of(netsnmp_transport* t) {
    return t && t->data ? *static_cast<Wire**>(t->data) : nullptr;
}

// Net-SNMP's send hook. It sends the whole serialized message to w->to, ignoring the address
// arguments, and reports size on success. A failure sets errno: EBADF for unusable arguments, EIO
// when the socket send fails.
int wire_send(netsnmp_transport* t, const void* buf, int size, void**, int*) {
    Wire* w = wire_of(t);
    if (!w || !w->socket || !buf || size < 0) {
        errno = EBADF;
        return -1;
    }
    if (w->socket->send_raw(buf, static_cast<uint32_t>(size), w->to, w->target) != 0) {
        errno = EIO;
        return -1;
    }
    return size;
}

// Hands Net-SNMP the datagram the wait took in; the sender's address text goes with it and
// ends up in the answer PDU's transport data.
int wire_recv(netsnmp_transport* t, void* buf, int size, void** opaque, int* olength) {
    if (opaque) *opaque = nullptr;
    if (olength) *olength = 0;
    Wire* w = wire_of(t);
    // Without a datagram from wait it reports EAGAIN, so a read with nothing pending gets no data.
    if (!w || !w->has_pending || !buf || size < 0) {
        errno = EAGAIN;
        return -1;
    }
    // Cleared before the size check, so a datagram too large for buf is dropped and not offered
    // again.
    w->has_pending = false;
    if (w->pending_length > static_cast<uint32_t>(size)) {
        errno = EMSGSIZE;
        return -1;
    }
    std::memcpy(buf, w->pending.data(), w->pending_length);
    // The sender text is copied with its terminator, so olength counts the terminator: 10 for a
    // 9-character address. If malloc fails, the datagram still goes through without sender text.
    if (opaque && olength) {
        const char* text = w->sender->text();
        size_t n = std::strlen(text) + 1;
        if (char* copy = static_cast<char*>(malloc(n))) {
            std::memcpy(copy, text, n);
            *opaque = copy;
            *olength = static_cast<int>(n);
        }
    }
    return static_cast<int>(w->pending_length);
}

// The marker is closed by ~Wire, not here. sock is set to -1 so the transport no longer names that
// descriptor.
int wire_close(netsnmp_transport* t) {
    // The socket belongs to the request's state and is released with it.
    if (t) t->sock = -1;
    return 0;
}

// Returns a strdup'd copy of the peer text, or an empty string without a Wire. The address
// arguments are ignored.
char* wire_fmtaddr(netsnmp_transport* t, const void*, int) {
    Wire* w = wire_of(t);
    return strdup(w ? w->peer.c_str() : "");
}

// Builds a transport for Net-SNMP: zeroed with calloc and already marked opened, with sock set to
// the marker so the select-info call has a descriptor, and data pointing at a one-pointer holder
// for w.
netsnmp_transport* make_transport(Wire* w) {
    auto* t = static_cast<netsnmp_transport*>(calloc(1, sizeof(netsnmp_transport)));
    auto** holder = static_cast<Wire**>(malloc(sizeof(Wire*)));
    // If either allocation fails, both are freed; free ignores null.
    if (!t || !holder) {
        free(t);
        free(holder);
        return nullptr;
    }
    *holder = w;
    bool v6 = w->target->get_kind() == PMC_ADDRESS_IPV6;
    // IPv6 targets get the 9-arc domain and all others the 7-arc one.
    t->domain = v6 ? kUdp6Domain : kUdpDomain;
    t->domain_length = v6 ? 9 : 7;
    t->sock = w->marker;
    t->flags = NETSNMP_TRANSPORT_FLAG_OPENED;
    t->data = holder;
    t->data_length = sizeof(Wire*);
    t->msgMaxSize = kReceiveBuffer;
    t->f_recv = wire_recv;
    t->f_send = wire_send;
    t->f_close = wire_close;
    t->f_fmtaddr = wire_fmtaddr;
    return t;
}

// ---- one synchronous exchange over the session

struct Exchange {
    // Non-zero while run_exchange should keep waiting. on_message clears it on every callback and
    // sets it again only for a time-window report.
    int waiting = 0;
    int status = STAT_ERROR;
    // A clone of the response PDU. It stays owned by the Exchange until discover_engine frees it
    // or exchange hands it to its caller.
    netsnmp_pdu* answer = nullptr;
};

// The session callback. It records the outcome in the Exchange passed as magic and the error
// number in the session, and always returns 1.
int on_message(int op, netsnmp_session* sp, int, netsnmp_pdu* pdu, void* magic) {
    auto* x = static_cast<Exchange*>(magic);
    x->waiting = 0;
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu) {
        if (pdu->command == SNMP_MSG_REPORT) {
            int type = snmpv3_get_report_type(pdu);
            // Net-SNMP sends the request again itself after a time-window report.
            if (type == SNMPERR_NOT_IN_TIME_WINDOW) x->waiting = 1;
            // A report names the agent's engine: the discovery's answer.
            if (sp->securityEngineIDLen == 0 && pdu->securityEngineIDLen > 0 && pdu->securityEngineID) {
                // The ID is copied with malloc. If that fails, the session keeps no engine and
                // discover_engine reports the failure.
                if (auto* id = static_cast<u_char*>(malloc(pdu->securityEngineIDLen))) {
                    std::memcpy(id, pdu->securityEngineID, pdu->securityEngineIDLen);
                    sp->securityEngineID = id;
                    sp->securityEngineIDLen = pdu->securityEngineIDLen;
                }
            }
            // Every report marks the exchange as an error, with the report type as the session's
            // SNMP error, even when a time-window report keeps the loop waiting.
            x->status = STAT_ERROR;
            sp->s_snmp_errno = type;
        } else if (pdu->command == SNMP_MSG_RESPONSE) {
            // A second response replaces the first clone, which is freed.
            if (x->answer) snmp_free_pdu(x->answer);
            x->answer = snmp_clone_pdu(pdu);
            x->status = x->answer ? STAT_SUCCESS : STAT_ERROR;
            if (!x->answer) sp->s_snmp_errno = SNMPERR_MALLOC;
        } else {
            x->status = STAT_ERROR;
            sp->s_snmp_errno = SNMPERR_PROTOCOL;
        }
    } else if (op == NETSNMP_CALLBACK_OP_TIMED_OUT) {
        // The timeout status lets callers return -203.
        x->status = STAT_TIMEOUT;
        sp->s_snmp_errno = SNMPERR_TIMEOUT;
    } else {
        x->status = STAT_ERROR;
        // Other operations keep any error already recorded and set a general one only when there
        // is none.
        if (sp->s_snmp_errno == 0) sp->s_snmp_errno = SNMPERR_GENERR;
    }
    return 1;
}

// Net-SNMP's synchronous request, with our socket doing the waiting: send, then wait for the
// target's datagram until the session's next retransmission is due, let Net-SNMP read it or
// retransmit, until the request is answered or given up. Takes the PDU.
int run_exchange(void* sessp, Wire* wire, Exchange* x, netsnmp_pdu* pdu) {
    netsnmp_session* s = snmp_sess_session(sessp);
    // Set before sending, so the loop below runs at least until a callback clears it.
    x->waiting = 1;
    x->status = STAT_ERROR;
    // A zero return means the send failed. The PDU was not taken in that case, so it is freed here
    // to keep the promise that run_exchange takes it.
    if (snmp_sess_async_send(sessp, pdu, on_message, x) == 0) {
        snmp_free_pdu(pdu);
        x->waiting = 0;
        return STAT_ERROR;
    }
    while (x->waiting) {
        int numfds = 0, block = 1;
        fd_set fds;
        FD_ZERO(&fds);
        timeval tv{0, 0};
        // tv receives the time until the next retransmission is due. block comes back non-zero
        // when nothing is outstanding. NETSNMP_SELECT_NOALARMS keeps the library's alarms out of
        // that time.
        snmp_sess_select_info_flags(sessp, &numfds, &fds, &tv, &block, NETSNMP_SELECT_NOALARMS);
        if (block) {
            // Nothing outstanding any more (a report ended the request without a resend).
            x->waiting = 0;
            break;
        }
        // Microseconds are rounded up so a short wait does not become 0 ms. For example, 1 s and
        // 1500 µs give 1000 + 2 = 1002 ms.
        int64_t ms = static_cast<int64_t>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
        int32_t r = wire->wait(ms);
        if (r == 0) {
            fd_set readable;
            FD_ZERO(&readable);
            // Only the marker is marked readable. snmp_sess_read then reads through wire_recv,
            // which delivers the datagram wait took in.
            FD_SET(wire->marker, &readable);
            snmp_sess_read(sessp, &readable);
        } else if (r == -203) {
            // The retransmission time has passed. Net-SNMP either resends or gives up, and giving
            // up reaches on_message as TIMED_OUT.
            snmp_sess_timeout(sessp);
        } else {
            // Any other socket error ends the exchange as an error.
            s->s_snmp_errno = SNMPERR_BAD_RECVFROM;
            s->s_errno = EIO;
            x->status = STAT_ERROR;
            x->waiting = 0;
        }
    }
    return x->status;
}

// ---- the request converter

int32_t usm_level(int32_t level) {
    // Maps the target's levels 0 to 2 to Net-SNMP levels. Any other level gives -1, which
    // derive_usm_keys reports as -2.
    switch (level) {
        case 0: return SNMP_SEC_LEVEL_NOAUTH;
        case 1: return SNMP_SEC_LEVEL_AUTHNOPRIV;
        case 2: return SNMP_SEC_LEVEL_AUTHPRIV;
        default: return -1;
    }
}

// Only these four types can be sent. Any other gives -1, which convert_pdu reports as -2.
int32_t net_snmp_command(int32_t type) {
    switch (type) {
        case PMS_PDU_GET: return SNMP_MSG_GET;
        case PMS_PDU_GETNEXT: return SNMP_MSG_GETNEXT;
        case PMS_PDU_SET: return SNMP_MSG_SET;
        case PMS_PDU_TRAP: return SNMP_MSG_TRAP2;
        default: return -1;
    }
}

// An unknown command gives -1, and convert_header stores it as the PDU type.
int32_t library_pdu_type(int command) {
    switch (command) {
        case SNMP_MSG_GET: return PMS_PDU_GET;
        case SNMP_MSG_GETNEXT: return PMS_PDU_GETNEXT;
        case SNMP_MSG_RESPONSE: return PMS_PDU_RESPONSE;
        case SNMP_MSG_SET: return PMS_PDU_SET;
        case SNMP_MSG_GETBULK: return PMS_PDU_GETBULK;
        case SNMP_MSG_INFORM: return PMS_PDU_INFORM;
        case SNMP_MSG_TRAP2: return PMS_PDU_TRAP;
        case SNMP_MSG_REPORT: return PMS_PDU_REPORT;
        default: return -1;
    }
}

// The value's text form, cut at the buffer's length or at its first zero byte, whichever comes
// first. A null value or buffer gives an empty string.
std::string text_of(IPmsValue* v) {
    std::string s;
    if (!v) return s;
    IPmsBuffer* b = v->to_text_new(nullptr);
    if (!b) return s;
    if (b->data()) s.assign(reinterpret_cast<const char*>(b->data()), strnlen(reinterpret_cast<const char*>(b->data()), b->length()));
    pms_destroy_buffer(b);
    return s;
}

// The request side. Visiting the target opens the session. convert_pdu then builds the request
// PDU, and each value visit adds one variable under name_, which convert_binding fills just
// before. Calls must follow the order in send_sync_internal: target visit, convert_pdu,
// discover_engine, exchange.
class CPmsV3RequestConverter final : public IPmsTargetVisitor, public IPmsValueVisitor {
public:
    CPmsV3RequestConverter() = default;
    CPmsV3RequestConverter(const CPmsV3RequestConverter&) = delete;
    CPmsV3RequestConverter& operator=(const CPmsV3RequestConverter&) = delete;
    ~CPmsV3RequestConverter() {
        if (pdu_) snmp_free_pdu(pdu_);
        if (sessp_) {
            // Net-SNMP keeps users by engine and name across sessions; this request's keys must
            // not answer for the next one, so its user goes with the session.
            netsnmp_session* s = snmp_sess_session(sessp_);
            if (s && s->securityName)
                while (usmUser* u = usm_get_user(s->securityEngineID, s->securityEngineIDLen, s->securityName)) {
                    usm_remove_user(u);
                    usm_free_user(u);
                }
            // The session is closed only after the users are removed, because the session's engine
            // and name are needed to find them.
            snmp_sess_close(sessp_);
        }
        // The Wire is deleted after the session is closed, because the transport points at it
        // until then.
        delete wire_;
    }

    // Only USM targets are converted. A community target gives -5.
    int32_t community_header(IPmsSnmpTarget*) override { return -5; }
    int32_t usm_header(IPmsSnmpTarget* target) override;

    // The request PDU in Net-SNMP's form, kept until the exchange takes it.
    int32_t convert_pdu(IPmsPdu* pdu);
    int32_t convert_binding(IPmsVarBind* b);

    // Each visit passes a type letter and the value's text to snmp_add_var, which parses the text
    // by that letter.
    int32_t visit_oid(IPmsValue* v) override { return add('o', text_of(v)); }
    int32_t visit_octet_string(IPmsValue* v) override { return add_bytes(v); }
    int32_t visit_integer(IPmsValue* v) override { return add('i', text_of(v)); }
    // A null value is added as a null variable under the current name. Failure gives -3.
    int32_t visit_null(IPmsValue*) override {
        return snmp_add_null_var(pdu_, name_, name_len_) ? 0 : -3;
    }
    int32_t visit_counter32(IPmsValue* v) override { return add('c', text_of(v)); }
    int32_t visit_gauge32(IPmsValue* v) override { return add('u', text_of(v)); }
    int32_t visit_timeticks(IPmsValue* v) override { return add('t', text_of(v)); }
    int32_t visit_counter64(IPmsValue* v) override { return add('C', text_of(v)); }
    int32_t visit_ip_address(IPmsValue* v) override { return add('a', text_of(v)); }
    // Value types with no conversion here give -5.
    int32_t visit_ipv6_address(IPmsValue*) override { return -5; }
    int32_t visit_ipv4_prefix(IPmsValue*) override { return -5; }
    int32_t visit_ipx_address(IPmsValue*) override { return -5; }
    int32_t visit_exception(IPmsValue*) override { return -5; }

    int32_t open_session(IPmsSnmpTarget* target);
    int32_t discover_engine();
    int32_t exchange(netsnmp_pdu** answer);

    void* session() const { return sessp_; }
    netsnmp_session* net_session() const { return sessp_ ? snmp_sess_session(sessp_) : nullptr; }

private:
    int32_t add(char type, const std::string& text);
    int32_t add_bytes(IPmsValue* v);

    // The handle from snmp_sess_add. It is closed in the destructor, after the user is removed.
    void* sessp_ = nullptr;
    Wire* wire_ = nullptr;
    Exchange exchange_;  // outlives the session: closing it may still call back
    netsnmp_pdu* pdu_ = nullptr;
    // The current binding's name. Only the first name_len_ arcs are valid.
    oid name_[kOidBuffer] = {};
    size_t name_len_ = 0;
};

int32_t derive_key(const oid* proto, const char* pass, u_char* key, size_t* key_len) {
    // An empty pass phrase gives a zero-length key without calling generate_Ku.
    size_t n = std::strlen(pass);
    if (n == 0) {
        *key_len = 0;
        return 0;
    }
    *key_len = USM_AUTH_KU_LEN;
    int rc = generate_Ku(proto, 10, reinterpret_cast<const u_char*>(pass), n, key, key_len);
    if (rc != SNMPERR_SUCCESS) {
        pmc_snmp_log().log(PMC_LOG_ERROR, "generate_Ku(): unknown");
        return pms_map_net_snmp_error(rc);
    }
    return 0;
}

int32_t derive_usm_keys(IPmsUsmPart* usm, netsnmp_session* in) {
    // Fills the level, protocols and keys into the session template. Protocol codes 1 and 2 choose
    // MD5 or SHA-1 and DES or AES; any other code gives -2. At noAuth nothing but the level is
    // set.
    int32_t level = usm_level(usm->get_security_level());
    if (level < 0) return -2;
    in->securityLevel = level;
    if (level == SNMP_SEC_LEVEL_NOAUTH) return 0;
    int32_t auth = usm->get_auth_protocol();
    if (auth != 1 && auth != 2) return -2;
    in->securityAuthProto = const_cast<oid*>(auth == 1 ? kHmacMd5 : kHmacSha1);
    in->securityAuthProtoLen = 10;
    if (level == SNMP_SEC_LEVEL_AUTHPRIV) {
        int32_t priv = usm->get_priv_protocol();
        if (priv != 1 && priv != 2) return -2;
        in->securityPrivProto = const_cast<oid*>(priv == 1 ? kDes : kAes);
        in->securityPrivProtoLen = 10;
    }
    // These keys are not yet tied to an engine. discover_engine builds the engine's user from
    // them.
    if (int32_t r = derive_key(in->securityAuthProto, usm->get_auth_pass_phrase(), in->securityAuthKey,
                               &in->securityAuthKeyLen))
        return r;
    if (level == SNMP_SEC_LEVEL_AUTHPRIV) {
        // The privacy key is made with the authentication protocol's hash.
        if (int32_t r = derive_key(in->securityAuthProto, usm->get_priv_pass_phrase(), in->securityPrivKey,
                                   &in->securityPrivKeyLen))
            return r;
    }
    return 0;
}

int32_t CPmsV3RequestConverter::usm_header(IPmsSnmpTarget* target) { return open_session(target); }

// Builds a session template on the stack and adds it with this program's transport. The template
// points into locals (name, context, peer, engine_id), so they must stay alive until
// snmp_sess_add.
int32_t CPmsV3RequestConverter::open_session(IPmsSnmpTarget* target) {
    IPmsUsmPart* usm = pms_usm_part(target);
    if (!usm) return -5;
    netsnmp_session in;
    std::memset(&in, 0, sizeof in);
    snmp_sess_init(&in);
    // Only SNMPv3 is opened here.
    if (target->get_version() != PMS_SNMP_V3) return -2;
    in.version = SNMP_VERSION_3;
    in.retries = target->get_retries();
    // The target timeout in milliseconds becomes microseconds: 2000 ms gives 2,000,000.
    in.timeout = static_cast<long>(target->get_timeout()) * 1000;
    in.securityModel = SNMP_SEC_MODEL_USM;
    std::string name = usm->get_security_name();
    // Security names longer than 32 bytes are cut to 32.
    if (name.size() > 32) name.resize(32);
    in.securityName = name.data();
    in.securityNameLen = name.size();
    if (int32_t r = derive_usm_keys(usm, &in)) return r;
    std::string context = usm->get_context_name();
    in.contextName = context.data();
    in.contextNameLen = context.size();
    CPmcNetworkAddress* address = target->get_address();
    if (!address) return -2;
    std::string peer;
    if (int32_t r = v3_peer_name(address, target->get_port(), &peer)) return r;
    in.peername = peer.data();
    IPmsBuffer* engine = usm->get_engine_id();
    std::vector<u_char> engine_id;
    // Engine bytes given by the target let discover_engine skip its probe.
    if (engine && engine->length() > 0 && engine->data()) {
        engine_id.assign(engine->data(), engine->data() + engine->length());
        in.securityEngineID = engine_id.data();
        in.securityEngineIDLen = engine_id.size();
    }
    // The engine is found through our own transport below, not by snmp_open's probe.
    in.flags |= SNMP_FLAGS_DONT_PROBE;

    wire_ = new (std::nothrow) Wire;
    if (!wire_) return -3;
    // Net-SNMP's default port when neither the address nor the target names one.
    CPmcNetworkAddress* to = address;
    CPmcNetworkAddress* defaulted = nullptr;
    // A port-less address is cloned and given the target's port, or SNMP_PORT when the target has
    // none either, so the caller's address is left unchanged.
    if (address->get_port() == 0) {
        if (address->clone(&defaulted) != 0 || !defaulted) return -3;
        defaulted->set_port(target->get_port() ? target->get_port() : SNMP_PORT);
        to = defaulted;
    }
    // The wire keeps the address it sends to for the life of the request.
    wire_->owned_target = defaulted;
    // If open fails, owned_target is already recorded, so the clone is released with the Wire.
    int32_t r = wire_->open(to, peer);
    if (r != 0) return r;
    netsnmp_transport* t = make_transport(wire_);
    if (!t) return -3;
    sessp_ = snmp_sess_add(&in, t, nullptr, nullptr);  // on failure Net-SNMP has freed the transport
    if (!sessp_) {
        // in is logged because no session exists yet.
        log_net_snmp_error(&in, "snmp_open");
        return -2;
    }
    // Net-SNMP would otherwise probe for the engine on the first send, waiting on its own.
    snmp_sess_session(sessp_)->flags |= SNMP_FLAGS_DONT_PROBE;
    return 0;
}

int32_t CPmsV3RequestConverter::discover_engine() {
    // Requires a successful open_session. With a known engine only the user is created.
    netsnmp_session* s = net_session();
    if (s->securityEngineIDLen == 0) {
        // The probe: an unauthenticated GET without bindings for the empty user; the agent's
        // report names its engine.
        netsnmp_pdu* probe = snmp_pdu_create(SNMP_MSG_GET);
        if (!probe) return -3;
        probe->version = SNMP_VERSION_3;
        // The empty name is strdup'd so the PDU owns it when the PDU is freed.
        probe->securityName = strdup("");
        probe->securityNameLen = 0;
        probe->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
        probe->securityModel = SNMP_SEC_MODEL_USM;
        int status = run_exchange(sessp_, wire_, &exchange_, probe);
        // Any response to the probe is discarded. Only the report's engine ID, stored by
        // on_message, is wanted.
        if (exchange_.answer) {
            snmp_free_pdu(exchange_.answer);
            exchange_.answer = nullptr;
        }
        // Success is judged by whether on_message recorded an engine ID, not by status, since the
        // report itself makes the status an error.
        if (s->securityEngineIDLen == 0) {
            log_net_snmp_error(s, "snmp_synch_response");
            if (status == STAT_TIMEOUT) return -203;
            int32_t mapped = pms_map_net_snmp_error(s->s_snmp_errno);
            // An error with no mapping becomes -204.
            return mapped ? mapped : -204;
        }
        // Without a context engine, the discovered security engine is copied in as the context
        // engine.
        if (s->contextEngineIDLen == 0) {
            if (auto* id = static_cast<u_char*>(malloc(s->securityEngineIDLen))) {
                std::memcpy(id, s->securityEngineID, s->securityEngineIDLen);
                s->contextEngineID = id;
                s->contextEngineIDLen = s->securityEngineIDLen;
            }
        }
    }
    // The user with its keys localised to the engine, as snmp_open would make it.
    int rc = usm_create_user_from_session(s);
    if (rc != SNMPERR_SUCCESS) {
        log_net_snmp_error(s, "snmp_open");
        return pms_map_net_snmp_error(rc);
    }
    return 0;
}

int32_t CPmsV3RequestConverter::exchange(netsnmp_pdu** answer) {
    *answer = nullptr;
    // pdu_ is cleared first, because run_exchange takes the PDU on every path.
    netsnmp_pdu* pdu = pdu_;
    pdu_ = nullptr;
    int status = run_exchange(sessp_, wire_, &exchange_, pdu);
    *answer = exchange_.answer;
    exchange_.answer = nullptr;
    netsnmp_session* s = net_session();
    if (status == STAT_SUCCESS) return 0;
    log_net_snmp_error(s, "snmp_synch_response");
    if (status == STAT_TIMEOUT) return -203;
    int32_t mapped = pms_map_net_snmp_error(s->s_snmp_errno);
    // Returns -203 on timeout. Otherwise it returns the mapped error, or -200 when there is no
    // mapping.
    return mapped ? mapped : -200;
}

int32_t CPmsV3RequestConverter::convert_pdu(IPmsPdu* pdu) {
    int32_t command = net_snmp_command(pdu->get_type());
    if (command < 0) return -2;
    pdu_ = snmp_pdu_create(command);
    if (!pdu_) {
        log_net_snmp_error(net_session(), "snmp_pdu_create");
        return -3;
    }
    // The wire carries our request-id.
    pdu_->reqid = pdu->get_request_id();
    IPmsVarBindList* list = pdu->get_var_bind_list();
    // A PDU without a list gets an empty one, which the answer's bindings are later written into.
    if (!list) {
        int32_t e = 0;
        list = create_var_bind_list(&e);
        if (!list) return e ? e : -3;
        pdu->set_var_bind_list(list);
    }
    // Stops at the first binding that fails and returns its error.
    for (uint32_t i = 0; i < list->count(); ++i)
        if (int32_t r = convert_binding(list->get_at(i))) return r;
    return 0;
}

int32_t CPmsV3RequestConverter::convert_binding(IPmsVarBind* b) {
    if (!b || !b->get_oid() || !b->get_value()) return -2;
    IPmsValue* id = pms_value_of(b->get_oid());
    uint32_t n = id->get_length();
    // Empty names and names of more than kOidBuffer (128) arcs are rejected.
    if (n == 0 || n > kOidBuffer) {
        pmc_snmp_log().log(PMC_LOG_ERROR, "snmp_parse_oid(): unknown");
        return -2;
    }
    for (uint32_t i = 0; i < n; ++i) name_[i] = id->get_element(i, nullptr);
    name_len_ = n;
    // The value calls back the visit for its own type, and that visit adds the variable under
    // name_.
    return b->get_value()->accept(this);
}

int32_t CPmsV3RequestConverter::add(char type, const std::string& text) {
    // A non-zero code from snmp_add_var is mapped through pms_map_net_snmp_error.
    int rc = snmp_add_var(pdu_, name_, name_len_, type, text.c_str());
    if (rc != 0) {
        log_net_snmp_error(net_session(), "snmp_add_var");
        return pms_map_net_snmp_error(rc);
    }
    return 0;
}

// Octet strings and Opaque values go by their bytes: a text form would end at the first zero.
int32_t CPmsV3RequestConverter::add_bytes(IPmsValue* v) {
    uint32_t n = 0;
    int32_t e = 0;
    const uint8_t* data = v->get_raw(&n, &e);
    // With no data, the address of kNone is passed with length 0, so no bytes are read.
    static const uint8_t kNone = 0;
    u_char type = v->get_type() == PMS_OPAQUE ? ASN_OPAQUE : ASN_OCTET_STR;
    if (!snmp_pdu_add_variable(pdu_, name_, name_len_, type, data ? data : &kNone, data ? n : 0)) {
        log_net_snmp_error(net_session(), "snmp_add_var");
        return -3;
    }
    return 0;
}

// ---- the answer converter

uint16_t library_type(u_char type) {
    switch (type) {
        case ASN_INTEGER: return PMS_INTEGER;
        case ASN_OCTET_STR:
        case 0xC4: return PMS_OCTET_STRING;
        case ASN_NULL: return PMS_NULL;
        case ASN_OBJECT_ID: return PMS_OID;
        case ASN_IPADDRESS: return PMS_IP_ADDRESS;
        case ASN_COUNTER: return PMS_COUNTER32;
        case ASN_GAUGE:
        case 0x47: return PMS_GAUGE32;
        case ASN_TIMETICKS: return PMS_TIMETICKS;
        case ASN_OPAQUE: return PMS_OPAQUE;
        case ASN_COUNTER64: return PMS_COUNTER64;
        case SNMP_NOSUCHOBJECT: return PMS_NO_SUCH_OBJECT;
        case SNMP_NOSUCHINSTANCE: return PMS_NO_SUCH_INSTANCE;
        case SNMP_ENDOFMIBVIEW: return PMS_END_OF_MIB_VIEW;
        default: return 0;
    }
}

// The answer side. It owns the answer PDU and writes it into the caller's target and PDU: the
// target visit sets the security header and sender, then the bindings are converted, then the
// header fields are set. var_ points at the variable being converted only while a value visit
// runs.
class CPmsV3AnswerConverter final : public IPmsTargetVisitor, public IPmsValueVisitor {
public:
    explicit CPmsV3AnswerConverter(netsnmp_pdu* answer) : answer_(answer) {}
    CPmsV3AnswerConverter(const CPmsV3AnswerConverter&) = delete;
    CPmsV3AnswerConverter& operator=(const CPmsV3AnswerConverter&) = delete;
    ~CPmsV3AnswerConverter() {
        if (answer_) snmp_free_pdu(answer_);
    }

    int32_t community_header(IPmsSnmpTarget*) override { return -5; }
    int32_t usm_header(IPmsSnmpTarget* target) override;

    int32_t convert(IPmsSnmpPacket* packet);
    int32_t convert_bindings(IPmsPdu* pdu);
    void convert_header(IPmsPdu* pdu);

    int32_t visit_oid(IPmsValue* v) override {
        IPmsOid* o = v->as_oid();
        if (!o) return -2;
        v->clear();
        // val_len counts bytes, so it is divided by sizeof(oid). For example, 40 bytes of 8-byte
        // arcs give 5 arcs.
        size_t n = var_->val_len / sizeof(oid);
        for (size_t i = 0; i < n; ++i)
            if (int32_t r = o->append_number(static_cast<uint32_t>(var_->val.objid[i]))) return r;
        return 0;
    }
    int32_t visit_octet_string(IPmsValue* v) override { return bytes(v); }
    int32_t visit_integer(IPmsValue* v) override {
        // A missing integer reads as 0.
        return v->set_int32(var_->val.integer ? static_cast<int32_t>(*var_->val.integer) : 0);
    }
    int32_t visit_null(IPmsValue*) override { return 0; }
    int32_t visit_counter32(IPmsValue* v) override { return unsigned32(v); }
    int32_t visit_gauge32(IPmsValue* v) override { return unsigned32(v); }
    int32_t visit_timeticks(IPmsValue* v) override { return unsigned32(v); }
    int32_t visit_counter64(IPmsValue* v) override {
        // At least one counter64 must be present before it is read. Each half is narrowed to 32
        // bits.
        if (!var_->val.counter64 || var_->val_len < sizeof(counter64)) return -250;
        int32_t r = v->set_high32(static_cast<uint32_t>(var_->val.counter64->high));
        return r ? r : v->set_low32(static_cast<uint32_t>(var_->val.counter64->low));
    }
    int32_t visit_ip_address(IPmsValue* v) override { return bytes(v); }
    int32_t visit_ipv6_address(IPmsValue* v) override { return bytes(v); }
    int32_t visit_ipv4_prefix(IPmsValue*) override { return -5; }
    int32_t visit_ipx_address(IPmsValue*) override { return -5; }
    // An exception carries no value; its type alone is the result.
    int32_t visit_exception(IPmsValue*) override { return 0; }

private:
    int32_t bytes(IPmsValue* v) {
        static const uint8_t kNone = 0;
        // Missing or empty data is written as zero length.
        bool some = var_->val.string && var_->val_len;
        return v->set_raw(some ? var_->val.string : &kNone, some ? static_cast<uint32_t>(var_->val_len) : 0);
    }
    int32_t unsigned32(IPmsValue* v) {
        return v->set_uint32(var_->val.integer ? static_cast<uint32_t>(*var_->val.integer) : 0);
    }
    int32_t convert_variable(IPmsVarBind* b, netsnmp_variable_list* var);

    netsnmp_pdu* answer_;
    netsnmp_variable_list* var_ = nullptr;
};

int32_t CPmsV3AnswerConverter::usm_header(IPmsSnmpTarget* target) {
    IPmsUsmPart* usm = pms_usm_part(target);
    if (!usm) return -5;
    // Only v3 answers are accepted. Any other version gives -2 before anything is written.
    if (answer_->version != SNMP_VERSION_3) return -2;
    target->set_version(PMS_SNMP_V3);
    std::string name(answer_->securityName ? answer_->securityName : "",
                     answer_->securityName ? answer_->securityNameLen : 0);
    usm->set_security_name(name.c_str());
    int32_t level;
    // An unknown level gives -2 after the security name has already been written.
    switch (answer_->securityLevel) {
        case SNMP_SEC_LEVEL_NOAUTH: level = 0; break;
        case SNMP_SEC_LEVEL_AUTHNOPRIV: level = 1; break;
        case SNMP_SEC_LEVEL_AUTHPRIV: level = 2; break;
        default: return -2;
    }
    usm->set_security_level(level);
    std::string context(answer_->contextName ? answer_->contextName : "",
                        answer_->contextName ? answer_->contextNameLen : 0);
    usm->set_context_name(context.c_str());
    // The address the answer came from, as our transport recorded it.
    if (answer_->transport_data && answer_->transport_data_length > 0) {
        const char* text = static_cast<const char*>(answer_->transport_data);
        // strnlen keeps the read within transport_data_length even when there is no terminator.
        size_t n = strnlen(text, static_cast<size_t>(answer_->transport_data_length));
        CPmcNetworkAddress* now = target->get_address();
        int32_t e = 0;
        CPmcNetworkAddress* from = new_network_address(&e);
        if (!from) return -3;
        std::string sender(text, n);
        // The new address keeps the current address's kind and port. Only the host text comes from
        // the sender.
        int32_t r = from->set(sender.c_str(), now ? now->get_kind() : PMC_ADDRESS_NONE, now ? now->get_port() : 0);
        if (r == 0) r = target->set_address(from);
        // This function's reference is dropped whether or not setting the address succeeded.
        from->release();
        if (r != 0) return r;
    }
    // The answer's engine ID is stored on the target, so a later request to it can skip discovery.
    if (answer_->securityEngineID && answer_->securityEngineIDLen > 0)
        usm->set_engine_id(answer_->securityEngineID, static_cast<uint32_t>(answer_->securityEngineIDLen));
    return 0;
}

int32_t CPmsV3AnswerConverter::convert(IPmsSnmpPacket* packet) {
    IPmsPdu* pdu = packet->get_pdu();
    IPmsSnmpTarget* target = packet->get_target();
    // Header fields are written even when the target or binding conversion fails, and the first
    // error is still returned.
    int32_t r = target->accept(this);
    if (r == 0) r = convert_bindings(pdu);
    convert_header(pdu);
    return r;
}

int32_t CPmsV3AnswerConverter::convert_variable(IPmsVarBind* b, netsnmp_variable_list* var) {
    int32_t e = 0;
    if (!b->get_oid()) {
        IPmsOid* o = create_oid(&e);
        if (!o) return e ? e : -3;
        b->set_oid(o);
    }
    uint16_t type = library_type(var->type);
    // An ASN tag with no mapping gives -10.
    if (type == 0) return -10;
    IPmsValue* v = b->get_value();
    // An existing value is reused only when its type matches the answer's type; otherwise it is
    // replaced.
    if (!v || v->get_type() != type) {
        v = create_value(type, &e);
        if (!v) return e ? e : -3;
        b->set_value(v);
    }
    IPmsOid* o = b->get_oid();
    // The name is rebuilt from the answer's arcs.
    pms_value_of(o)->clear();
    for (size_t i = 0; i < var->name_length; ++i)
        if (int32_t r = o->append_number(static_cast<uint32_t>(var->name[i]))) return r;
    // var_ is set only for the duration of the visit.
    var_ = var;
    int32_t r = v->accept(this);
    var_ = nullptr;
    return r;
}

int32_t CPmsV3AnswerConverter::convert_bindings(IPmsPdu* pdu) {
    int32_t e = 0;
    IPmsVarBindList* list = pdu->get_var_bind_list();
    if (!list) {
        list = create_var_bind_list(&e);
        if (!list) return e ? e : -3;
        pdu->set_var_bind_list(list);
    }
    uint32_t i = 0;
    for (netsnmp_variable_list* var = answer_->variables; var; var = var->next_variable, ++i) {
        // Bindings are matched by position: the i-th answer variable overwrites the i-th binding,
        // and new bindings are appended as needed.
        IPmsVarBind* b = list->get_at(i);
        if (!b) {
            b = create_var_bind(&e);
            if (!b) return e ? e : -3;
            // If append fails, the new binding is released here, since the list does not hold it.
            if (int32_t r = list->append(b)) {
                b->release();
                return r;
            }
        }
        if (int32_t r = convert_variable(b, var)) return r;
    }
    // Bindings the answer did not fill are dropped.
    while (list->count() > i) {
        IPmsVarBind* extra = nullptr;
        // A failed removal stops the trimming, and the function still returns 0.
        if (list->remove_at(list->count() - 1, &extra) != 0) break;
        if (extra) extra->release();
    }
    return 0;
}

void CPmsV3AnswerConverter::convert_header(IPmsPdu* pdu) {
    pdu->set_type(library_pdu_type(answer_->command));
    pdu->set_request_id(static_cast<int32_t>(answer_->reqid));
    // Error statuses outside 0 to 18 become 100.
    pdu->set_error_status(v3_answer_error_status(answer_->errstat));
    pdu->set_error_index(static_cast<int32_t>(answer_->errindex));
    if (IPmsVarBindList* list = pdu->get_var_bind_list()) {
        // With no error, every binding's status is cleared. Otherwise mark_error receives the
        // status and index.
        if (pdu->get_error_status() == 0)
            list->set_all_status(0);
        else
            list->mark_error(pdu->get_error_status(), pdu->get_error_index());
    }
}

}  // namespace

// ---- the session

int32_t v3_answer_error_status(long status) { return status >= 0 && status <= 18 ? static_cast<int32_t>(status) : 100; }

// Builds Net-SNMP peer text: udp6:[host] for IPv6, the bare host for IPv4, ipx:host for IPX, then
// :port (or /port for IPX) when a port is known. The address's own port wins over target_port, so
// an IPv6 host H with target port 161 gives udp6:[H]:161. Other kinds give -2.
int32_t v3_peer_name(CPmcNetworkAddress* address, uint16_t target_port, std::string* out) {
    if (!address || !out) return -2;
    const char* text = address->text();
    unsigned port = address->get_port() ? address->get_port() : target_port;
    // Room for the text plus the longest prefix, brackets and terminator.
    std::vector<char> buf(std::strlen(text) + 14 + 6);
    int32_t kind = address->get_kind();
    if (kind == PMC_ADDRESS_IPV6)
        std::snprintf(buf.data(), buf.size(), "udp6:[%s]", text);
    else if (kind == PMC_ADDRESS_IPV4)
        std::snprintf(buf.data(), buf.size(), "%s", text);
    else if (kind == PMC_ADDRESS_IPX)
        std::snprintf(buf.data(), buf.size(), "ipx:%s", text);
    else
        return -2;
    *out = buf.data();
    if (port != 0) {
        // Eight bytes hold a separator, up to five digits and the terminator.
        char tail[8];
        std::snprintf(tail, sizeof tail, kind == PMC_ADDRESS_IPX ? "/%u" : ":%u", port);
        *out += tail;
    }
    return 0;
}

IPmsRequestSession* create_v3_request_session(int32_t* err) {
    auto* s = new (std::nothrow) v3RequestSession;
    // -3 when allocation fails.
    if (err) *err = s ? 0 : -3;
    return s;
}

int32_t v3RequestSession::send_sync(IPmsPdu* pdu, IPmsSnmpTarget* target) {
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", kSendSync);
    int32_t r;
    {
        // The request lock is held for the whole request, so requests from all threads run one at
        // a time. library_up and library_down bracket the request inside the lock.
        std::lock_guard<std::mutex> hold(request_lock());
        library_up();
        r = send_sync_internal(pdu, target);
        library_down();
    }
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", kSendSync);
    return r;
}

int32_t v3RequestSession::send_sync(IPmsSnmpPacket* packet) {
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", kSendSync);
    int32_t r = -2;
    if (packet) {
        // The pdu and target are detached so the other overload works on them directly. They go
        // back into the packet whatever the result.
        IPmsPdu* pdu = packet->detach_pdu();
        IPmsSnmpTarget* target = packet->detach_target();
        r = send_sync(pdu, target);
        packet->set_pdu(pdu);
        packet->set_target(target);
    }
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", kSendSync);
    return r;
}

int32_t v3RequestSession::send_broad_cast_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out) {
    // Both broadcast forms pass straight through to v3_send_broad_cast_sync.
    return v3_send_broad_cast_sync(packet, out);
}
int32_t v3RequestSession::send_broad_cast_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) {
    return v3_send_broad_cast_sync(pdu, target, out);
}

int32_t v3RequestSession::send_sync_internal(IPmsPdu* pdu, IPmsSnmpTarget* target) {
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", kSendSyncInternal);
    // Logs the exit trace on every return path.
    struct Exit {
        ~Exit() { pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", kSendSyncInternal); }
    } exit_line;
    if (!pdu || !target) return -2;
    // Declared after exit_line, so it is destroyed first: user removal, session close and Wire
    // deletion happen on every return path before the exit trace.
    CPmsV3RequestConverter request;
    // Each request gets a fresh id, which convert_pdu copies into the wire PDU.
    pdu->set_request_id(next_request_id());
    int32_t r = target->accept(&request);
    if (r != 0) return r;
    r = request.convert_pdu(pdu);
    if (r != 0) return r;
    r = request.discover_engine();
    if (r != 0) return r;
    netsnmp_pdu* answer = nullptr;
    int32_t sent = request.exchange(&answer);
    // With no answer, exchange's error is returned, or -204 if exchange reported success.
    if (!answer) return sent != 0 ? sent : -204;
    // convert now owns the answer and frees it when it goes out of scope.
    CPmsV3AnswerConverter convert(answer);
    int32_t e = 0;
    IPmsSnmpPacket* packet = create_packet(&e);
    if (!packet) return -3;
    packet->set_pdu(pdu);
    packet->set_target(target);
    r = convert.convert(packet);
    // The pdu and target are detached before release, so releasing the packet leaves them with the
    // caller.
    packet->detach_pdu();
    packet->detach_target();
    packet->release();
    // An exchange error takes priority over the conversion's result, yet the answer has still been
    // written into pdu and target.
    return sent != 0 ? sent : r;
}

}  // namespace pmc

// ---- the request path by peer text, kept for callers that work with Net-SNMP's forms

int pms_map_net_snmp_error(int e) {
    // Groups library error numbers into this program's codes. 0 stays 0, and anything not listed
    // becomes -200.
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

namespace {

// "udp:HOST:PORT", "HOST:PORT", "udp6:[HOST]:PORT" or "[HOST]:PORT".
bool parse_peer(std::string s, std::string* host, uint16_t* port) {
    // Only the prefix is stripped. It does not choose the address family; address_classify later
    // decides that from the host.
    if (s.rfind("udp6:", 0) == 0)
        s = s.substr(5);
    else if (s.rfind("udp:", 0) == 0)
        s = s.substr(4);
    std::string rest;
    if (!s.empty() && s[0] == '[') {
        // A bracketed host ends at the first ']'. Whatever follows must be empty or :port.
        size_t close = s.find(']');
        if (close == std::string::npos) return false;
        *host = s.substr(1, close - 1);
        rest = s.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
        if (!rest.empty()) rest = rest.substr(1);
    } else {
        size_t colon = s.rfind(':');
        // Without brackets, a string with two or more colons is taken whole as the host with no
        // port. Exactly one colon splits host and port.
        if (colon == std::string::npos || s.find(':') != colon) {
            *host = s;
        } else {
            *host = s.substr(0, colon);
            rest = s.substr(colon + 1);
        }
    }
    *port = 0;
    if (!rest.empty()) {
        char* end = nullptr;
        unsigned long p = std::strtoul(rest.c_str(), &end, 10);
        // Trailing non-digits or a value over 65535 fail. An empty port, as in "host:", leaves the
        // port at 0.
        if (*end || p > 65535) return false;
        *port = static_cast<uint16_t>(p);
    }
    // An empty host fails, as in "[]:161".
    return !host->empty();
}

// Letters accepted for set values. Any other letter gives 0, and that binding fails with -2.
uint16_t type_of_letter(char c) {
    switch (c) {
        case 'i': return PMS_INTEGER;
        case 's': return PMS_OCTET_STRING;
        case 'o': return PMS_OID;
        case 'a': return PMS_IP_ADDRESS;
        case 'c': return PMS_COUNTER32;
        case 'u': return PMS_GAUGE32;
        case 't': return PMS_TIMETICKS;
        case 'C': return PMS_COUNTER64;
        default: return 0;
    }
}

// Releases whatever pms_v3_request created, on every return path, in the order session, address,
// target, pdu.
struct Owned {
    IPmsPdu* pdu = nullptr;
    IPmsSnmpTarget* target = nullptr;
    CPmcNetworkAddress* address = nullptr;
    pmc::IPmsRequestSession* session = nullptr;
    ~Owned() {
        if (session) session->release();
        if (address) address->release();
        if (target) target->release();
        if (pdu) pdu->release();
    }
};

}  // namespace

// Builds a target and PDU from text and runs one request through a v3 session. On success the
// bindings are replaced with the answer's. error_status is written with the answer's status only
// when send_sync returns 0; otherwise it stays 0 and the bindings are untouched.
int pms_v3_request(const std::string& peer, const PmsV3User& user, PmsV3Command command,
                   std::vector<PmsV3Binding>& bindings, int timeout_ms, int retries, long* error_status) {
    if (error_status) *error_status = 0;
    // An empty name, a level outside 0 to 2, or no bindings gives -2.
    if (user.name.empty() || user.level < 0 || user.level > 2 || bindings.empty()) return -2;
    std::string host;
    uint16_t port = 0;
    if (!parse_peer(peer, &host, &port)) return -2;
    int32_t kind = 0;
    // The host must classify as some address kind; kind 0 is rejected.
    if (pmc::address_classify(host.c_str(), &kind) != 0 || kind == 0) return -2;
    Owned o;
    int32_t e = 0;
    o.address = new_network_address(&e);
    o.target = create_usm_target(&e);
    o.pdu = create_pdu(&e);
    o.session = pmc::create_v3_request_session(&e);
    // If any of the four objects could not be made, the result is -3.
    if (!o.address || !o.target || !o.pdu || !o.session) return -3;
    o.address->set_kind(kind);
    if (int32_t r = o.address->set_from_text(host.c_str())) return r;
    o.address->set_port(port);
    o.target->set_version(PMS_SNMP_V3);
    o.target->set_timeout(timeout_ms);
    o.target->set_retries(retries);
    if (int32_t r = o.target->set_address(o.address)) return r;
    IPmsUsmPart* usm = pms_usm_part(o.target);
    usm->set_security_name(user.name.c_str());
    usm->set_security_level(user.level);
    // The sha and aes flags choose protocol code 2; otherwise code 1 is used.
    usm->set_auth_protocol(user.sha ? 2 : 1);
    usm->set_priv_protocol(user.aes ? 2 : 1);
    usm->set_auth_pass_phrase(user.auth_pass.c_str());
    // An empty privacy pass phrase falls back to the authentication pass phrase.
    usm->set_priv_pass_phrase((user.priv_pass.empty() ? user.auth_pass : user.priv_pass).c_str());
    usm->set_context_name(user.context.c_str());
    // Any command other than get and getnext is sent as a set.
    o.pdu->set_type(command == PmsV3Command::get       ? PMS_PDU_GET
                    : command == PmsV3Command::getnext ? PMS_PDU_GETNEXT
                                                       : PMS_PDU_SET);
    for (const PmsV3Binding& b : bindings) {
        const char* text = b.oid.c_str();
        // A single leading dot is skipped before parsing.
        if (*text == '.') ++text;
        IPmsOid* id = create_oid_from_text(text, &e);
        if (!id) return -2;
        IPmsValue* v = nullptr;
        // Sets parse the value by its type letter. Gets and getnexts carry null values.
        if (command == PmsV3Command::set) {
            uint16_t t = type_of_letter(b.type);
            v = t ? create_value_from_text(b.value.c_str(), t, &e) : nullptr;
        } else {
            v = create_value(PMS_NULL, &e);
        }
        if (!v) {
            // The oid is released here, since no binding holds it yet.
            pms_release_oid(id);
            return -2;
        }
        if (int32_t r = o.pdu->add_var_bind(id, v)) {
            pms_release_oid(id);
            v->release();
            return r;
        }
    }
    if (int32_t r = o.session->send_sync(o.pdu, o.target)) return r;
    if (error_status) *error_status = o.pdu->get_error_status();
    std::vector<PmsV3Binding> out;
    IPmsVarBindList* list = o.pdu->get_var_bind_list();
    for (uint32_t i = 0; list && i < list->count(); ++i) {
        IPmsVarBind* b = list->get_at(i);
        PmsV3Binding x;
        x.oid = pms_print::oid_text(b->get_oid() ? pms_value_of(b->get_oid()) : nullptr);
        // type holds the value's type number cast to char, not the letter used on input.
        x.type = b->get_value() ? static_cast<char>(b->get_value()->get_type()) : static_cast<char>(PMS_NULL);
        x.value = pms_print::value(b->get_value(), true);
        out.push_back(std::move(x));
    }
    // The caller's bindings are replaced wholesale, so their number follows the answer's.
    bindings = std::move(out);
    return 0;
}
