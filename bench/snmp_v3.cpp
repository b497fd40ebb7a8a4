// SNMPv3 authPriv GETs through prtstatus and through Net-SNMP's own session API against one
// snmpd on loopback, and one password-to-key derivation against Net-SNMP's generate_Ku.
#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pms_v3.h"

namespace {

// Times SNMPv3 authPriv GETs and password-to-key derivation, setting the project's pms_v3_request
// and generate_Ku against Net-SNMP's session API and its library's own generate_Ku. Agent starts
// snmpd as a child process on a loopback port, with one user that requires privacy, and waits for
// it to answer. It stops the agent at exit, and agent() builds it once on first use. kHmacSha1 and
// kAes are the ten-component protocol OIDs given to the Net-SNMP session and to the key
// derivation.
const oid kHmacSha1[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const oid kAes[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 4};
using GenerateKu = int (*)(const oid*, u_int, const u_char*, size_t, u_char*, size_t*);

struct Agent {
    std::string dir, peer;
    pid_t pid = -1;
    Agent() {
        char tmpl[] = "/tmp/snmp_v3_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        // Binding to port 0 lets the system pick a free loopback port; getsockname reads that port
        // back, and the socket is closed so snmpd can bind it.
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        close(s);
        peer = "udp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        std::string conf = dir + "/snmpd.conf";
        // The config puts the agent's persistent directory inside the temporary directory and
        // defines one user with SHA authentication and AES privacy, read-only at the priv level.
        std::ofstream(conf) << "persistentDir " << dir << "\ncreateUser shaaes SHA \"shaaespass\" AES \"shaaesprivpass\"\n"
                            << "rouser shaaes priv\nsysContact admin@example.test\n";
        pid = fork();
        if (pid == 0) {
            // The child discards its stdout and stderr and then execs snmpd in the foreground with
            // only this config; _exit(127) runs only if the exec fails.
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
            execl("/usr/sbin/snmpd", "snmpd", "-f", "-Lo", "-C", "-c", conf.c_str(), peer.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Up to 50 short requests, each with a timeout of 200 and no retries, poll until the agent
        // answers; after 50 failures the constructor returns anyway.
        for (int i = 0; i < 50; ++i) {
            std::vector<PmsV3Binding> b = {{"1.3.6.1.2.1.1.4.0", '=', ""}};
            if (pms_v3_request(peer, user(), PmsV3Command::get, b, 200, 0, nullptr) == 0) break;
        }
    }
    ~Agent() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        // The whole temporary directory, including the agent's persistent files, is removed after
        // the agent has exited.
        std::system(("rm -rf " + dir).c_str());
    }
    static PmsV3User user() { return {"shaaes", 2, true, "shaaespass", true, "shaaesprivpass", ""}; }
};

Agent& agent() {
    static Agent a;
    return a;
}

void BM_V3GetPrtstatus(benchmark::State& state) {
    Agent& a = agent();
    for (auto _ : state) {
        std::vector<PmsV3Binding> b = {{"1.3.6.1.2.1.1.4.0", '=', ""}};
        if (pms_v3_request(a.peer, Agent::user(), PmsV3Command::get, b, 1000, 1, nullptr) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_V3GetPrtstatus)->Unit(benchmark::kMillisecond);

// Net-SNMP's own session kept open across requests (its ciphers still resolve to ours in this process).
void BM_V3GetNetSnmpSession(benchmark::State& state) {
    Agent& a = agent();
    init_snmp("bench");
    netsnmp_session in;
    snmp_sess_init(&in);
    in.version = SNMP_VERSION_3;
    in.peername = const_cast<char*>(a.peer.c_str());
    in.securityName = const_cast<char*>("shaaes");
    in.securityNameLen = 6;
    in.securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    in.securityAuthProto = const_cast<oid*>(kHmacSha1);
    in.securityAuthProtoLen = 10;
    // Each key length starts as the size of its key buffer, and generate_Ku replaces it with the
    // length it writes.
    in.securityAuthKeyLen = USM_AUTH_KU_LEN;
    generate_Ku(kHmacSha1, 10, reinterpret_cast<const u_char*>("shaaespass"), 10, in.securityAuthKey,
                &in.securityAuthKeyLen);
    in.securityPrivProto = const_cast<oid*>(kAes);
    in.securityPrivProtoLen = 10;
    in.securityPrivKeyLen = USM_PRIV_KU_LEN;
    // The privacy key is derived with the same kHmacSha1 OID as the authentication key; 10 and 14
    // are the lengths of the two password literals.
    generate_Ku(kHmacSha1, 10, reinterpret_cast<const u_char*>("shaaesprivpass"), 14, in.securityPrivKey,
                &in.securityPrivKeyLen);
    // A null ss is caught inside the loop, which reports the failure.
    netsnmp_session* ss = snmp_open(&in);
    oid name[MAX_OID_LEN];
    size_t name_len = MAX_OID_LEN;
    snmp_parse_oid("1.3.6.1.2.1.1.4.0", name, &name_len);
    for (auto _ : state) {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, name, name_len);
        netsnmp_pdu* answer = nullptr;
        if (!ss || snmp_synch_response(ss, pdu, &answer) != STAT_SUCCESS) {
            state.SkipWithError("request failed");
            break;
        }
        snmp_free_pdu(answer);
    }
    if (ss) snmp_close(ss);
    snmp_shutdown("bench");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_V3GetNetSnmpSession)->Unit(benchmark::kMillisecond);

void run_ku(benchmark::State& state, GenerateKu fn) {
    u_char ku[64];  // Net-SNMP's own wants room for its longest hash
    for (auto _ : state) {
        // len is reset on every iteration because the call overwrites it with the length of the
        // key it produced.
        size_t len = sizeof ku;
        // A null fn, left by a failed library lookup, is reported as a failure.
        if (!fn || fn(kHmacSha1, 10, reinterpret_cast<const u_char*>("maplesyrup"), 10, ku, &len) != 0) {
            state.SkipWithError("generate_Ku failed");
            break;
        }
        benchmark::DoNotOptimize(ku);
    }
}

// &generate_Ku is whichever definition this program is linked against.
void BM_PasswordToKeyPrtstatus(benchmark::State& state) { run_ku(state, &generate_Ku); }
BENCHMARK(BM_PasswordToKeyPrtstatus)->Unit(benchmark::kMillisecond);

void BM_PasswordToKeyNetSnmp(benchmark::State& state) {
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded, and dlsym
    // on that handle finds the library's own generate_Ku.
    void* lib = dlopen("libnetsnmp.so.40", RTLD_NOW | RTLD_NOLOAD);
    run_ku(state, lib ? reinterpret_cast<GenerateKu>(dlsym(lib, "generate_Ku")) : nullptr);
}
BENCHMARK(BM_PasswordToKeyNetSnmp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
