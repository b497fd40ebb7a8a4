// Request sessions: one request PDU to one target, the answer written back into the PDU.
#pragma once

#include <cstdint>
#include <mutex>

#include "pmc_ptr_list.h"
#include "pms_pdu.h"

namespace pmc {

class DataGramSocket;
class SocketLease;

// Implementations are ended through release(); the protected destructor keeps callers from
// deleting through an interface pointer.
class IPmsRequestSession {
public:
    virtual void release() = 0;                                                                  // 0
    virtual int32_t send_sync(IPmsPdu* pdu, IPmsSnmpTarget* target) = 0;                         // 1
    virtual int32_t send_sync(IPmsSnmpPacket* packet) = 0;                                       // 2
    // On success the caller gets a packet list back through out.
    virtual int32_t send_broad_cast_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out) = 0;  // 3
    virtual int32_t send_broad_cast_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) = 0;  // 4

protected:
    ~IPmsRequestSession() = default;
};

// The private destructor and deleted copy operations mean an instance can only be made with new
// and ended only through release().
class RequestSession final : public IPmsRequestSession {
public:
    RequestSession() = default;
    RequestSession(const RequestSession&) = delete;
    RequestSession& operator=(const RequestSession&) = delete;
    // Deletes the object, so it must have come from new and must not be touched after this call.
    void release() override { delete this; }
    int32_t send_sync(IPmsPdu* pdu, IPmsSnmpTarget* target) override;
    int32_t send_sync(IPmsSnmpPacket* packet) override;
    int32_t send_broad_cast_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out) override;
    int32_t send_broad_cast_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) override;

private:
    ~RequestSession() = default;
    int32_t send_request(IPmsPdu* pdu, IPmsSnmpTarget* target, SocketLease& socket);
    // send_and_receive reports a fragment count through its pointer, and fragment_process takes a
    // count by value.
    int32_t send_and_receive(IPmsPdu* pdu, IPmsSnmpTarget* target, SocketLease& socket, uint32_t* fragments);
    int32_t fragment_process(IPmsPdu* pdu, IPmsSnmpTarget* target, SocketLease& socket, uint32_t fragments);
};

// Has the same calls as IPmsRequestSession without deriving from it, and holds two sessions: a
// RequestSession and one seen only through the interface.
class SessionDispatcher {
public:
    SessionDispatcher() = default;
    SessionDispatcher(const SessionDispatcher&) = delete;
    SessionDispatcher& operator=(const SessionDispatcher&) = delete;

    virtual void release() { delete this; }                                     // 0
    virtual int32_t send_sync(IPmsPdu* pdu, IPmsSnmpTarget* target);            // 1
    virtual int32_t send_sync(IPmsSnmpPacket* packet);                          // 2
    virtual int32_t send_broad_cast_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out);  // 3
    virtual int32_t send_broad_cast_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out);  // 4

protected:
    // Protected and virtual, so release() is the only way to destroy a dispatcher, and a derived
    // type's destructor still runs.
    virtual ~SessionDispatcher();  // 5

private:
    // Writes the chosen session through out.
    int32_t get_session(IPmsSnmpTarget* target, IPmsRequestSession** out);

    RequestSession* community_ = nullptr;
    IPmsRequestSession* v3_ = nullptr;
    // The only synchronisation member, alongside the two session pointers.
    std::mutex lock_;
};

// Reports its result code through err.
SessionDispatcher* create_session_dispatcher(int32_t* err);

// Splits the request's bindings into n fragments, in order.
int32_t fragment_pdu(IPmsPdu* pdu, uint32_t n, IPmcPtrList<IPmsPdu>** out);
// Merges the answers of the fragments into the request.
int32_t merge_fragments(IPmcPtrList<IPmsPdu>* fragments, IPmsPdu* request);

// A fresh request-id; the process's first one is random.
int32_t next_request_id();

}  // namespace pmc
