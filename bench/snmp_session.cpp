// GET round trips and a MIB-II walk against one snmpd: through IPmcGetData and through Net-SNMP.
#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../pmCore/tests/snmpd_fixture.h"
#include "pmc_get_data.h"
#include "sandbox.h"

namespace {

// Measures GET round trips and a full walk of the 1.3.6.1.2.1 subtree against one snmpd on
// loopback, through the project's IPmcGetData and through Net-SNMP, with the snmpwalk command as a
// third way to walk. World starts the agent in a sandbox directory once, on first use through
// world(). Every benchmark skips if the agent did not start. All benchmarks use real time, because
// each iteration mostly waits for the agent's reply rather than computing.
struct World {
    World() {
        dir = prt::sandbox::make_temp();
        // ok keeps the start result, so each benchmark can skip before sending any request.
        ok = agent.start(dir);
        init_snmp("prtbench");
    }
    ~World() {
        agent.stop();
        prt::sandbox::remove_temp(dir);
    }
    std::string dir;
    snmptest::Snmpd agent;
    bool ok = false;
};

World& world() {
    static World w;
    return w;
}

IPmcGetData* open_ours() {
    IPmcGetData* g = pmc_create_get_data(nullptr);
    g->set_community("public");
    // Each call opens its own IPmcGetData on the agent's port with community public, and the
    // caller releases it.
    g->open("127.0.0.1", PMC_ADDRESS_IPV4, static_cast<uint16_t>(world().agent.port), 0, "", 0, 0, 0, "", "", "", 1000,
            1, 0);
    return g;
}

void BM_Get_IPmcGetData(benchmark::State& state) {
    if (!world().ok) return state.SkipWithError("snmpd did not start");
    IPmcGetData* g = open_ours();
    char text[256];
    for (auto _ : state) {
        // The OID is added again before every get_string.
        g->add_oid("1.3.6.1.2.1.1.5", true);
        // A non-zero result marks the run as failed and ends the loop.
        if (g->get_string(text, sizeof text) != 0) {
            state.SkipWithError("get failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    g->release();
}
BENCHMARK(BM_Get_IPmcGetData)->UseRealTime();

void BM_Get_NetSnmp(benchmark::State& state) {
    if (!world().ok) return state.SkipWithError("snmpd did not start");
    netsnmp_session s;
    snmp_sess_init(&s);
    std::string peer = "udp:127.0.0.1:" + std::to_string(world().agent.port);
    // peername points into peer, which stays alive for the whole benchmark.
    s.peername = const_cast<char*>(peer.c_str());
    s.version = SNMP_VERSION_1;
    s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
    s.community_len = 6;
    // Net-SNMP's timeout is in microseconds, so 1000000 is one second, with one retry.
    s.timeout = 1000000;
    s.retries = 1;
    void* handle = snmp_sess_open(&s);
    if (!handle) return state.SkipWithError("snmp_sess_open failed");
    oid name[MAX_OID_LEN];
    size_t length = MAX_OID_LEN;
    // This GET names the OID with a trailing .0.
    read_objid("1.3.6.1.2.1.1.5.0", name, &length);
    for (auto _ : state) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, name, length);
        netsnmp_pdu* answer = nullptr;
        int r = snmp_sess_synch_response(handle, pdu, &answer);
        // The answer is freed whether or not the request succeeded.
        if (answer) snmp_free_pdu(answer);
        if (r != STAT_SUCCESS) {
            state.SkipWithError("get failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    snmp_sess_close(handle);
}
BENCHMARK(BM_Get_NetSnmp)->UseRealTime();

struct Count final : IPmcWalkHandler {
    // Each response PDU passed in is counted and then released here.
    void on_response(IPmsPdu* pdu) override {
        ++n;
        pdu->release();
    }
    int64_t n = 0;
};

void BM_WalkMib2_IPmcGetData(benchmark::State& state) {
    if (!world().ok) return state.SkipWithError("snmpd did not start");
    int64_t bindings = 0;
    for (auto _ : state) {
        // A new IPmcGetData is opened in every iteration, so the timing includes opening and
        // releasing it, as in the Net-SNMP session walk.
        IPmcGetData* g = open_ours();
        g->add_oid("1.3.6.1.2.1", false);
        Count c;
        if (g->walk(&c, "1.3.6.1.2.1") != 0) state.SkipWithError("walk failed");
        bindings += c.n;
        g->release();
    }
    // The counter is the average number of responses per walk; for example, 5 iterations totalling
    // 1,000 responses give 200.
    state.counters["bindings"] = benchmark::Counter(static_cast<double>(bindings) / state.iterations());
}
BENCHMARK(BM_WalkMib2_IPmcGetData)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same walk through Net-SNMP's session API in this process: GETNEXT until the answer
// leaves the subtree, as snmpwalk -v1 does, without starting a process or printing.
void BM_WalkMib2_NetSnmpSession(benchmark::State& state) {
    if (!world().ok) return state.SkipWithError("snmpd did not start");
    oid root[MAX_OID_LEN];
    size_t root_len = MAX_OID_LEN;
    read_objid("1.3.6.1.2.1", root, &root_len);
    int64_t bindings = 0;
    for (auto _ : state) {
        netsnmp_session s;
        snmp_sess_init(&s);
        std::string peer = "udp:127.0.0.1:" + std::to_string(world().agent.port);
        s.peername = const_cast<char*>(peer.c_str());
        s.version = SNMP_VERSION_1;
        s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
        s.community_len = 6;
        s.timeout = 1000000;
        s.retries = 1;
        void* handle = snmp_sess_open(&s);
        if (!handle) return state.SkipWithError("snmp_sess_open failed");
        oid name[MAX_OID_LEN];
        size_t name_len = root_len;
        memcpy(name, root, root_len * sizeof(oid));
        for (;;) {
            netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
            snmp_add_null_var(pdu, name, name_len);
            netsnmp_pdu* answer = nullptr;
            int r = snmp_sess_synch_response(handle, pdu, &answer);
            // A non-zero error status leaves v null, which ends the walk.
            netsnmp_variable_list* v = answer && answer->errstat == 0 ? answer->variables : nullptr;
            // The answer counts as inside only if its name begins with all of the root's
            // sub-identifiers and its type is not endOfMibView; a name shorter than the root never
            // counts.
            bool inside = r == STAT_SUCCESS && v && v->name_length >= root_len &&
                          memcmp(v->name, root, root_len * sizeof(oid)) == 0 && v->type != SNMP_ENDOFMIBVIEW;
            if (inside) {
                ++bindings;
                // The returned name is copied before the answer is freed, and it becomes the
                // starting point of the next GETNEXT.
                name_len = v->name_length;
                memcpy(name, v->name, name_len * sizeof(oid));
            }
            if (answer) snmp_free_pdu(answer);
            if (!inside) break;
        }
        snmp_sess_close(handle);
    }
    state.counters["bindings"] = benchmark::Counter(static_cast<double>(bindings) / state.iterations());
}
BENCHMARK(BM_WalkMib2_NetSnmpSession)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WalkMib2_Snmpwalk(benchmark::State& state) {
    if (!world().ok) return state.SkipWithError("snmpd did not start");
    std::string command =
        "snmpwalk -v1 -c public -On udp:127.0.0.1:" + std::to_string(world().agent.port) + " 1.3.6.1.2.1 >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("snmpwalk failed");
}
BENCHMARK(BM_WalkMib2_Snmpwalk)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
