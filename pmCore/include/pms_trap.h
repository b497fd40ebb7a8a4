// Trap reception: a session listens on a local UDP port and hands every decodable trap (or any
// other SNMPv1/v2c message) to the observers attached, on a thread of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "pmc_runtime.h"
#include "pms_pdu.h"

// The host's observer. The packet is lent for the call: its PDU holds the decoded message and
// its target the sender's address, version and community.
class IPmcTrapObserver {
public:
    virtual void on_trap(IPmsSnmpPacket* packet) = 0;  // 0

protected:
    ~IPmcTrapObserver() = default;
};

class IPmcTrapSession {
public:
    // A copy of the socket's local address (the caller releases it).
    virtual int32_t get_local_address(CPmcNetworkAddress** out) = 0;  // 0
    virtual int32_t attach(IPmcTrapObserver* observer) = 0;          // 1
    // Removes every entry of the observer.
    virtual int32_t detach(IPmcTrapObserver* observer) = 0;          // 2
    // Stops receiving, delivers the traps already queued, then stops the observers' thread.
    virtual void release() = 0;                                      // 3

protected:
    ~IPmcTrapSession() = default;
};

// kind 1 IPv4 or 4 IPv6; local port 0 lets the platform choose (see get_local_address).
IPmcTrapSession* create_trap_session(int32_t kind, uint16_t local_port, int32_t* err);

namespace pmc {

enum : int32_t {
    PMC_TRAP_DESTROY = 0,   // kDestroy
    PMC_TRAP_FIRE = 1,      // kFireTrap
};

// Calls the observers on its own thread, in arrival order, from a queue of at most 200 requests.
class ObserverInvoker final : public CPmcThread {
public:
    static constexpr int32_t kQueueSize = 200;

    ObserverInvoker();
    ~ObserverInvoker() override;

    int32_t run() override;
    int32_t attach(IPmcTrapObserver* observer);
    int32_t detach(IPmcTrapObserver* observer);
    // Takes the packet (also on failure). Waits while the queue is full. -2 for a code that is
    // neither PMC_TRAP_DESTROY nor PMC_TRAP_FIRE, or a trap without a packet; -1 when a
    // semaphore fails.
    int32_t post(int32_t code, IPmsSnmpPacket* packet);
    bool is_running() { return get_state() == PMC_THREAD_RUNNING; }

private:
    struct Request {
        int32_t code;
        IPmsSnmpPacket* packet;
    };

    std::mutex observers_lock_;
    std::vector<IPmcTrapObserver*> observers_;
    std::mutex queue_lock_;
    std::vector<Request> queue_;
    CPmcSemaphore queued_{0, kQueueSize};
    CPmcSemaphore free_{kQueueSize, kQueueSize};
};

}  // namespace pmc
