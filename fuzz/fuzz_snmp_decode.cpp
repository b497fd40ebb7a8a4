// Feeds arbitrary datagrams to the SNMP decoder: full decode, decode into a reused
// request PDU, and the header peek.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pms_codec.h"

// The input is copied into an exact-size vector, and the block borrows that storage, so bytes must
// outlive block, which is released last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CPmsCodecRegistry* registry = CPmsCodecRegistry::instance();
    std::vector<uint8_t> bytes(data, data + size);
    IPmsByteBlock* block = create_byte_block(nullptr);
    block->attach(bytes.data(), static_cast<uint32_t>(bytes.size()), PMS_BLOCK_BORROWED);

    IPmsSnmpPacket* packet = create_packet(nullptr);
    // The decode result is ignored. Only a packet that ends up with both a PDU and a target is
    // encoded again.
    registry->decode_packet(block, packet, 0);
    // A decoded message encodes again without fault.
    if (packet->get_pdu() && packet->get_target()) {
        packet->get_target()->set_max_size(1400);
        IPmsByteBlock* out = create_byte_block(nullptr);
        uint32_t count = 0;
        registry->encode_packet(packet, out, &count);
        out->release();
    }
    packet->release();

    IPmsPdu* request = create_pdu(nullptr);
    // The request starts with two bindings, one with a null value and one with an octet-string
    // value, so decoding into it meets existing bindings.
    request->add_var_bind(create_oid_from_text("1.3.6.1.2.1.1.1.0", nullptr), nullptr);
    request->add_var_bind(create_oid_from_text("1.3.6.1.2.1.1.5.0", nullptr), create_value(PMS_OCTET_STRING, nullptr));
    IPmsSnmpTarget* target = create_community_target(nullptr);
    registry->decode(block, request, target, -1);
    request->release();
    target->release();

    int32_t status = 0, id = 0;
    // The header peek reads the same block after both decodes.
    registry->peek_header(block, &status, &id, 0);
    block->release();
    return 0;
}
