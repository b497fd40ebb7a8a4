// Byte blocks, the codec registry and the BER codec "TransStream" (SNMPv1/v2c).
#pragma once

#include <cstdint>

#include "pmc_ptr_list.h"
#include "pms_pdu.h"

// How a byte block frees its area.
enum : int32_t {
    PMS_BLOCK_BORROWED = 0,
    PMS_BLOCK_LIBRARY = 1,
    // These values are passed as attach's ownership argument and kept in ownership_, which starts
    // at PMS_BLOCK_LIBRARY.
    PMS_BLOCK_CRT = 2,
};

class IPmsByteBlock {
public:
    virtual void release() = 0;                                              // 0
    virtual void attach(uint8_t* memory, uint32_t size, int32_t ownership) = 0;  // 1
    virtual uint8_t* detach(uint32_t* size) = 0;                             // 2
    virtual void free_memory() = 0;                                          // 3
    virtual uint8_t* base() = 0;                                             // 4
    virtual uint8_t* memory() = 0;                                           // 5
    virtual uint32_t size() = 0;                                             // 6
    virtual bool allocate(uint32_t bytes) = 0;                               // 7
    virtual uint8_t* data_start() = 0;                                       // 8
    virtual uint8_t* set_data_start(uint32_t offset) = 0;                    // 9
    virtual uint32_t remaining() = 0;                                        // 10
    // The trailing numbers give the order of the virtual slots.
    virtual void destroy(uint32_t flags) = 0;                                // 11

protected:
    ~IPmsByteBlock() = default;
};

// Objects of this class are allocated through the per-thread small-block caches. The destructor
// frees the area, and release calls destroy(1).
class CPmsByteBlock final : public IPmsByteBlock {
public:
    CPmsByteBlock() = default;
    CPmsByteBlock(const CPmsByteBlock&) = delete;
    CPmsByteBlock& operator=(const CPmsByteBlock&) = delete;
    void release() override { destroy(1); }
    void attach(uint8_t* memory, uint32_t size, int32_t ownership) override;
    uint8_t* detach(uint32_t* size) override;
    void free_memory() override;
    uint8_t* base() override { return base_; }
    // base() and memory() both return base_.
    uint8_t* memory() override { return base_; }
    uint32_t size() override { return size_; }
    bool allocate(uint32_t bytes) override;
    uint8_t* data_start() override { return start_; }
    uint8_t* set_data_start(uint32_t offset) override;
    uint32_t remaining() override;
    void destroy(uint32_t flags) override;
    ~CPmsByteBlock() { free_memory(); }
    // Plain new throws std::bad_alloc when the cache returns null, and nothrow new returns the
    // null. The sized delete hands the block's size back to pmc_free_small.
    PMC_SMALL_OBJECT_OPERATORS

private:
    uint8_t* base_ = nullptr;
    // The read position in the area, read by data_start and set through set_data_start.
    uint8_t* start_ = nullptr;
    uint32_t size_ = 0;
    int32_t ownership_ = PMS_BLOCK_LIBRARY;
};

IPmsByteBlock* create_byte_block(int32_t* err);

// The stream interface shared by encoder and decoder; slots 0 and 1 are the target visit.
class IPmsTransStream : public IPmsTargetVisitor {
public:
    // The two slots of IPmsTargetVisitor come first, so this interface's own functions start at
    // slot 2.
    virtual void destroy(uint32_t flags) = 0;                   // 2
    virtual void release() = 0;                                 // 3
    virtual int32_t message(IPmsSnmpPacket* packet) = 0;        // 4
    virtual int32_t pdu(IPmsPdu* pdu) = 0;                      // 5
    virtual int32_t var_bind_list(IPmsVarBindList* list) = 0;   // 6
    virtual int32_t var_bind(IPmsVarBind* binding) = 0;         // 7
    virtual int32_t request_header(IPmsPdu* pdu) = 0;           // 8
    virtual int32_t v1_trap_header(IPmsPdu* pdu) = 0;           // 9
    virtual int32_t v2_trap_header(IPmsPdu* pdu) = 0;           // 10

protected:
    ~IPmsTransStream() = default;
};

// What the registry needs of the streams a codec factory makes.
class CPmsTransStream : public IPmsTransStream, public IPmsValueVisitor {
public:
    virtual void set_byte_block(IPmsByteBlock* block) = 0;
    virtual void set_target_kind(int32_t) {}
    virtual void set_header_only(bool) {}
    virtual uint32_t bindings_written() { return 0; }

protected:
    ~CPmsTransStream() = default;
};

class IPmsCodecFactory {
public:
    // The name by which select_codec can choose this factory.
    virtual const char* name() = 0;                                // 0
    virtual CPmsTransStream* create_encoder(int32_t* err) = 0;     // 1
    virtual CPmsTransStream* create_decoder(int32_t* err) = 0;     // 2

protected:
    ~IPmsCodecFactory() = default;
};

// A single registry reached through instance(); the private constructor and destructor stop other
// code from making or deleting one. current_ stays null until a codec is selected.
class CPmsCodecRegistry {
public:
    static CPmsCodecRegistry* instance();

    virtual int32_t select_codec(const char* name);                                                   // 0
    virtual const char* codec_name();                                                                 // 1
    // Reports a count through count; CPmsTransStream exposes bindings_written for this purpose.
    virtual int32_t encode(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsByteBlock* block, uint32_t* count);  // 2
    virtual int32_t encode_packet(IPmsSnmpPacket* packet, IPmsByteBlock* block, uint32_t* count);     // 3
    virtual int32_t decode(IPmsByteBlock* block, IPmsPdu* pdu, IPmsSnmpTarget* target, int32_t kind); // 4
    virtual int32_t decode_packet(IPmsByteBlock* block, IPmsSnmpPacket* packet, int32_t kind);        // 5
    // Reads only the error status and request-id of an encoded message, without a full decode into
    // a PDU.
    virtual int32_t peek_header(IPmsByteBlock* block, int32_t* error_status, int32_t* request_id, int32_t kind);  // 6

    int32_t register_factory(IPmsCodecFactory* factory);

private:
    CPmsCodecRegistry();
    ~CPmsCodecRegistry();
    IPmsCodecFactory* find(const char* name);

    CPmcPtrList<IPmsCodecFactory>* factories_;
    IPmsCodecFactory* current_ = nullptr;
};

// A free function beside the member of the same name.
int32_t register_factory(IPmsCodecFactory* factory);
