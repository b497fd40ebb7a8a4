// Encode and decode of one SNMPv2c Response of ten bindings, with our codec and with
// Net-SNMP's, in one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pms_codec.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace {

// Compares this project's SNMP codec with Net-SNMP's on the same Response PDU: the ten bindings of
// kBindings, request id 0x1234567, community public and version 2c. our_response and our_target
// build the project's PDU and target, and our_message encodes them once into a byte vector.
// NetSnmp::response builds the matching Net-SNMP PDU. Both decode benchmarks parse the bytes that
// our_message produces. NetSnmp_Encode checks whether Net-SNMP's encoding matches ours byte for
// byte and reports the result as same_bytes. netsnmp() builds the Net-SNMP state once, on first
// use.
const char* kString30 = "Demo Color MFP, toner low (K).";  // 30 bytes

struct Binding {
    const char* oid;
    char kind;  // i integer, s string, c Counter32, C Counter64
    uint64_t number;
};

// The ten bindings are four integers, one string, three Counter32 values and two Counter64 values;
// 3000000000 fits a Counter32 but not a signed 32-bit integer.
const Binding kBindings[10] = {
    {"1.3.6.1.2.1.2.2.1.1.1", 'i', 1},          {"1.3.6.1.2.1.2.2.1.3.1", 'i', 6},
    {"1.3.6.1.2.1.2.2.1.4.1", 'i', 1500},       {"1.3.6.1.2.1.2.2.1.7.1", 'i', 1},
    {"1.3.6.1.2.1.2.2.1.2.1", 's', 0},          {"1.3.6.1.2.1.2.2.1.10.1", 'c', 3000000000u},
    {"1.3.6.1.2.1.2.2.1.11.1", 'c', 123456},    {"1.3.6.1.2.1.2.2.1.16.1", 'c', 987654321},
    {"1.3.6.1.2.1.31.1.1.1.6.1", 'C', 0x123456789ABCull},
    {"1.3.6.1.2.1.31.1.1.1.10.1", 'C', 77},
};

IPmsPdu* our_response() {
    IPmsPdu* p = create_pdu(nullptr);
    p->set_type(PMS_PDU_RESPONSE);
    p->set_request_id(0x1234567);
    for (const Binding& b : kBindings) {
        IPmsValue* v = nullptr;
        switch (b.kind) {
            case 'i': v = create_value_from_int32(static_cast<int32_t>(b.number), PMS_INTEGER, nullptr); break;
            case 's': v = create_value_from_text(kString30, PMS_OCTET_STRING, nullptr); break;
            case 'c': v = create_value_from_uint32(static_cast<uint32_t>(b.number), PMS_COUNTER32, nullptr); break;
            // A Counter64 is passed as two halves: 0x123456789ABC gives a high half of 0x1234 and
            // a low half of 0x56789ABC.
            default: v = create_counter64(static_cast<uint32_t>(b.number >> 32), static_cast<uint32_t>(b.number), nullptr);
        }
        p->add_var_bind(create_oid_from_text(b.oid, nullptr), v);
    }
    return p;
}

IPmsSnmpTarget* our_target() {
    IPmsSnmpTarget* t = create_community_target(nullptr);
    pms_community_part(t)->set_community("public");
    t->set_version(PMS_SNMP_V2C);
    t->set_max_size(1400);
    return t;
}

std::vector<uint8_t> our_message() {
    IPmsPdu* p = our_response();
    IPmsSnmpTarget* t = our_target();
    IPmsByteBlock* block = create_byte_block(nullptr);
    CPmsCodecRegistry::instance()->encode(p, t, block, nullptr);
    // The vector copies the remaining bytes starting at data_start, so the block, PDU and target
    // can all be released before returning.
    std::vector<uint8_t> out(block->data_start(), block->data_start() + block->remaining());
    block->release();
    p->release();
    t->release();
    return out;
}

// ---- Net-SNMP

struct NetSnmp {
    NetSnmp() {
        // An empty MIBS, together with the disabled persistent load, persistent save and config
        // reading, keeps init_snmp from loading MIB modules, persistent state or config files.
        setenv("MIBS", "", 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        init_snmp("snmp_codec_bench");
        snmp_sess_init(&session);
        session.version = SNMP_VERSION_2c;
        session.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
        session.community_len = 6;
    }
    netsnmp_pdu* response() {
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
        pdu->reqid = 0x1234567;
        pdu->version = SNMP_VERSION_2c;
        // snmp_build takes the community from the PDU (the PDU frees it).
        pdu->community = reinterpret_cast<u_char*>(strdup("public"));
        pdu->community_len = 6;
        for (const Binding& b : kBindings) {
            oid name[MAX_OID_LEN];
            size_t len = MAX_OID_LEN;
            // read_objid parses the dotted numeric text into name and sets len to the number of
            // sub-identifiers.
            read_objid(b.oid, name, &len);
            switch (b.kind) {
                case 'i': {
                    // Net-SNMP takes integer values as long and counter values as u_long, with the
                    // size given by sizeof v.
                    long v = static_cast<long>(b.number);
                    snmp_pdu_add_variable(pdu, name, len, ASN_INTEGER, &v, sizeof v);
                    break;
                }
                case 's': snmp_pdu_add_variable(pdu, name, len, ASN_OCTET_STR, kString30, std::strlen(kString30)); break;
                case 'c': {
                    u_long v = static_cast<u_long>(b.number);
                    snmp_pdu_add_variable(pdu, name, len, ASN_COUNTER, &v, sizeof v);
                    break;
                }
                default: {
                    struct counter64 v;
                    v.high = static_cast<u_long>(b.number >> 32);
                    // high and low carry the upper and lower 32 bits, the same split our_response
                    // uses.
                    v.low = static_cast<u_long>(b.number & 0xFFFFFFFFu);
                    snmp_pdu_add_variable(pdu, name, len, ASN_COUNTER64, &v, sizeof v);
                }
            }
        }
        return pdu;
    }
    netsnmp_session session;
};

NetSnmp& netsnmp() {
    static NetSnmp n;
    return n;
}

void Ours_Encode(benchmark::State& state) {
    // The PDU and target are built once, and each iteration encodes into a fresh byte block and
    // then releases it.
    IPmsPdu* p = our_response();
    IPmsSnmpTarget* t = our_target();
    CPmsCodecRegistry* registry = CPmsCodecRegistry::instance();
    size_t bytes = 0;
    for (auto _ : state) {
        IPmsByteBlock* block = create_byte_block(nullptr);
        if (registry->encode(p, t, block, nullptr) != 0) state.SkipWithError("encode failed");
        // bytes keeps the size of the last encoding for the counter.
        bytes = block->remaining();
        benchmark::DoNotOptimize(block->data_start());
        block->release();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
    p->release();
    t->release();
}

void Ours_Decode(benchmark::State& state) {
    std::vector<uint8_t> wire = our_message();
    CPmsCodecRegistry* registry = CPmsCodecRegistry::instance();
    IPmsByteBlock* block = create_byte_block(nullptr);
    // The block is attached to wire's storage with PMS_BLOCK_BORROWED and released at the end of
    // the function, while wire is still alive.
    block->attach(wire.data(), static_cast<uint32_t>(wire.size()), PMS_BLOCK_BORROWED);
    for (auto _ : state) {
        // Each decode gets a new packet, which is released once its PDU has been touched.
        IPmsSnmpPacket* packet = create_packet(nullptr);
        if (registry->decode_packet(block, packet, 0) != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(packet->get_pdu());
        packet->release();
    }
    block->release();
    state.SetItemsProcessed(state.iterations());
}

void NetSnmp_Encode(benchmark::State& state) {
    NetSnmp& n = netsnmp();
    netsnmp_pdu* pdu = n.response();
    size_t bytes = 0;
    bool same = false;
    for (auto _ : state) {
        // len is the buffer size and offset the number of bytes written; the comparison below
        // reads the message from the last offset bytes of buf, at buf + len - offset.
        size_t len = 1400, offset = 0;
        u_char* buf = static_cast<u_char*>(std::malloc(len));
        if (snmp_build(&buf, &len, &offset, &n.session, pdu) != 0) state.SkipWithError("snmp_build failed");
        bytes = offset;
        benchmark::DoNotOptimize(buf);
        if (!same) {
            // Both codecs must produce the same message for the rates to compare.
            std::vector<uint8_t> ours = our_message();
            same = ours.size() == offset && std::memcmp(ours.data(), buf + len - offset, offset) == 0;
        }
        std::free(buf);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["same_bytes"] = same ? 1 : 0;
    state.SetItemsProcessed(state.iterations());
    snmp_free_pdu(pdu);
}

void NetSnmp_Decode(benchmark::State& state) {
    NetSnmp& n = netsnmp();
    std::vector<uint8_t> wire = our_message();
    for (auto _ : state) {
        // snmp_parse fills a zeroed PDU, and snmp_free_pdu then frees it along with its variables.
        auto* pdu = static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu)));
        if (snmp_parse(nullptr, &n.session, pdu, wire.data(), wire.size()) != 0) state.SkipWithError("snmp_parse failed");
        benchmark::DoNotOptimize(pdu->variables);
        snmp_free_pdu(pdu);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The benchmarks are registered in pairs, so each of our runs sits next to the matching Net-SNMP
// run in the output.
BENCHMARK(Ours_Encode);
BENCHMARK(NetSnmp_Encode);
BENCHMARK(Ours_Decode);
BENCHMARK(NetSnmp_Decode);

BENCHMARK_MAIN();
