// Byte blocks and the process-wide codec registry.
#include <cstdlib>
#include <cstring>
#include <new>

#include "pms_codec.h"

namespace {
// Writes the error code only when the caller passed a place for it.
inline void set_err(int32_t* err, int32_t v) {
    if (err) *err = v;
}

// Frees the area with the matching allocator; any other ownership value leaves the memory alone.
void free_area(uint8_t* base, int32_t ownership) {
    if (!base) return;
    if (ownership == PMS_BLOCK_LIBRARY)
        delete[] base;
    else if (ownership == PMS_BLOCK_CRT)
        std::free(base);
}
}  // namespace

// ---- CPmsByteBlock

void CPmsByteBlock::destroy(uint32_t flags) {
    // Bit 0 of flags deletes the block object itself; without it only the held area is freed.
    if (flags & 1)
        delete this;
    else
        free_memory();
}

// Any previous area is freed under its own ownership first. A null area records size 0, and the
// data start resets to the base.
void CPmsByteBlock::attach(uint8_t* memory, uint32_t size, int32_t ownership) {
    free_memory();
    base_ = start_ = memory;
    size_ = memory ? size : 0;
    ownership_ = ownership;
}

// Hands the area to the caller without freeing it and empties the block.
uint8_t* CPmsByteBlock::detach(uint32_t* size) {
    uint8_t* b = base_;
    if (size) *size = size_;
    base_ = start_ = nullptr;
    size_ = 0;
    return b;
}

void CPmsByteBlock::free_memory() {
    free_area(base_, ownership_);
    base_ = start_ = nullptr;
    size_ = 0;
}

// A zero-byte request still allocates one byte so the area is non-null, but the recorded size
// stays 0. Any earlier area is freed through attach.
bool CPmsByteBlock::allocate(uint32_t bytes) {
    auto* area = new (std::nothrow) uint8_t[bytes ? bytes : 1];
    if (!area) return false;
    attach(area, bytes, PMS_BLOCK_LIBRARY);
    return true;
}

uint8_t* CPmsByteBlock::set_data_start(uint32_t offset) {
    // The start never leaves the area.
    start_ = base_ ? base_ + (offset < size_ ? offset : size_) : nullptr;
    return start_;
}

uint32_t CPmsByteBlock::remaining() {
    if (!base_) return 0;
    // Counts bytes from the data start to the end of the area, which is where the encoder leaves a
    // message.
    return static_cast<uint32_t>(base_ + size_ - start_);
}

IPmsByteBlock* create_byte_block(int32_t* err) {
    auto* b = new (std::nothrow) CPmsByteBlock;
    // Reports -3 when the block cannot be allocated.
    set_err(err, b ? 0 : -3);
    return b;
}

// ---- CPmsCodecRegistry

CPmsCodecRegistry::CPmsCodecRegistry()
    : factories_(new CPmcPtrList<IPmsCodecFactory>(CPmcBorrowingHandler<IPmsCodecFactory>::instance())) {}

CPmsCodecRegistry::~CPmsCodecRegistry() { factories_->release(); }

CPmsCodecRegistry* CPmsCodecRegistry::instance() {
    // A function-local static, built on first use and shared by every caller in the process.
    static CPmsCodecRegistry registry;
    return &registry;
}

// A linear scan with strcmp, so name must be non-null. Because registration pushes to the front,
// the factory registered most recently wins among equal names.
IPmsCodecFactory* CPmsCodecRegistry::find(const char* name) {
    IPmcPtrListIterator* it = factories_->create_iterator(nullptr);
    if (!it) return nullptr;
    IPmsCodecFactory* found = nullptr;
    for (IPmsCodecFactory* f; (f = factories_->get_current(it)) != nullptr; factories_->move_next(it)) {
        if (std::strcmp(f->name(), name) == 0) {
            found = f;
            break;
        }
    }
    factories_->release_iterator(it);
    return found;
}

// A null name clears the selection. An unknown name returns -2 and keeps the current codec.
int32_t CPmsCodecRegistry::select_codec(const char* name) {
    if (!name) {
        current_ = nullptr;
        return 0;
    }
    IPmsCodecFactory* f = find(name);
    if (!f) return -2;
    current_ = f;
    return 0;
}

const char* CPmsCodecRegistry::codec_name() { return current_ ? current_->name() : nullptr; }

// The factory is placed at the front of the list and also becomes the current codec.
int32_t CPmsCodecRegistry::register_factory(IPmsCodecFactory* factory) {
    if (!factory) return -2;
    int32_t r = factories_->push_front(factory);
    if (r != 0) return r;
    current_ = factory;
    return 0;
}

int32_t register_factory(IPmsCodecFactory* factory) { return CPmsCodecRegistry::instance()->register_factory(factory); }

// The caller's PDU and target are wrapped in a temporary packet and detached before it is
// destroyed, so the packet does not release them.
int32_t CPmsCodecRegistry::encode(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsByteBlock* block, uint32_t* count) {
    CPmsSnmpPacket packet;
    packet.set_pdu(pdu);
    packet.set_target(target);
    int32_t r = encode_packet(&packet, block, count);
    packet.detach_pdu();
    packet.detach_target();
    return r;
}

int32_t CPmsCodecRegistry::encode_packet(IPmsSnmpPacket* packet, IPmsByteBlock* block, uint32_t* count) {
    // -8 means no codec is selected.
    if (!current_) return -8;
    if (!packet || !block) return -2;
    int32_t e = 0;
    CPmsTransStream* encoder = current_->create_encoder(&e);
    if (!encoder) return e ? e : -3;
    encoder->set_byte_block(block);
    int32_t r = encoder->message(packet);
    // The count is reported even when encoding failed, telling how many trailing bindings were
    // written.
    if (count) *count = encoder->bindings_written();
    encoder->release();
    return r;
}

int32_t CPmsCodecRegistry::decode(IPmsByteBlock* block, IPmsPdu* pdu, IPmsSnmpTarget* target, int32_t kind) {
    CPmsSnmpPacket packet;
    packet.set_pdu(pdu);
    packet.set_target(target);
    int32_t r = decode_packet(block, &packet, kind);
    // Whatever the decoder created is released with the packet; the caller's objects go back.
    if (packet.get_pdu() == pdu) packet.detach_pdu();
    if (packet.get_target() == target) packet.detach_target();
    return r;
}

int32_t CPmsCodecRegistry::decode_packet(IPmsByteBlock* block, IPmsSnmpPacket* packet, int32_t kind) {
    if (!current_) return -8;
    if (!block || !packet) return -2;
    int32_t e = 0;
    CPmsTransStream* decoder = current_->create_decoder(&e);
    if (!decoder) return e ? e : -3;
    decoder->set_byte_block(block);
    decoder->set_target_kind(kind);
    int32_t r = decoder->message(packet);
    decoder->release();
    return r;
}

// Decodes only the message header and returns request-id and error status, which are written only
// when decoding succeeds.
int32_t CPmsCodecRegistry::peek_header(IPmsByteBlock* block, int32_t* error_status, int32_t* request_id, int32_t kind) {
    if (!current_) return -8;
    if (!block || !error_status || !request_id) return -2;
    IPmsSnmpPacket* packet = create_packet(nullptr);
    if (!packet) return -3;
    int32_t e = 0;
    CPmsTransStream* decoder = current_->create_decoder(&e);
    if (!decoder) {
        packet->release();
        return e ? e : -3;
    }
    decoder->set_byte_block(block);
    decoder->set_target_kind(kind);
    decoder->set_header_only(true);
    int32_t r = decoder->message(packet);
    if (r == 0) {
        IPmsPdu* pdu = packet->get_pdu();
        *request_id = pdu->get_request_id();
        *error_status = pdu->get_error_status();
    }
    decoder->release();
    packet->release();
    return r;
}
