// Trap sessions: a receiving thread decodes each datagram on the session's port and queues it;
// the observer invoker's thread hands the queued traps to the observers in order.
#include <algorithm>
#include <chrono>
#include <thread>
#include <new>

#include "../net/datagram_socket.h"
#include "pmc_log.h"
#include "pms_codec.h"
#include "pms_trap.h"

namespace pmc {

ObserverInvoker::ObserverInvoker() = default;

// Posting DESTROY and joining first ends run() before the queue is walked. Requests still queued
// behind DESTROY are never delivered, so their packets are released here.
ObserverInvoker::~ObserverInvoker() {
    if (is_running()) {
        post(PMC_TRAP_DESTROY, nullptr);
        join();
    }
    for (auto& r : queue_)
        if (r.packet) r.packet->release();
}

// Duplicates are not filtered. An observer attached twice gets each trap twice, and a single
// detach removes every copy.
int32_t ObserverInvoker::attach(IPmcTrapObserver* observer) {
    if (!observer) return -2;
    {
        std::lock_guard<std::mutex> hold(observers_lock_);
        observers_.push_back(observer);
    }
    pmc_snmp_log().log(PMC_LOG_DEBUG, "[ObserverInvoker]: attach observer(0x%x).",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(observer)));
    return 0;
}

int32_t ObserverInvoker::detach(IPmcTrapObserver* observer) {
    if (!observer) return -2;
    {
        std::lock_guard<std::mutex> hold(observers_lock_);
        observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    }
    pmc_snmp_log().log(PMC_LOG_DEBUG, "[ObserverInvoker]: detach observer(0x%x).",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(observer)));
    return 0;
}

// Takes ownership of the packet on every path. A failed post releases it here, and a queued one is
// released by run() after dispatch. free_ counts open queue slots and queued_ counts waiting
// requests, so a full queue blocks the caller, such as the receiving thread, until run() takes
// one.
int32_t ObserverInvoker::post(int32_t code, IPmsSnmpPacket* packet) {
    // A request the invoker cannot carry out is refused here rather than at the other thread.
    if ((code != PMC_TRAP_DESTROY && code != PMC_TRAP_FIRE) || (code == PMC_TRAP_FIRE && !packet)) {
        pmc_snmp_log().log(PMC_LOG_ERROR, "[ObserverInvoker]: unknown request.");
        if (packet) packet->release();
        return -2;
    }
    if (free_.wait(-1) != 0) {
        if (packet) packet->release();
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(queue_lock_);
        queue_.push_back(Request{code, packet});
    }
    // The request is already in the queue even when this release fails and -1 is returned.
    return queued_.release(1) ? 0 : -1;
}

// The stop flag is only checked between requests, and wait(-1) does not return on its own. That is
// why both destructors post DESTROY instead of relying on a stop request.
int32_t ObserverInvoker::run() {
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", "ObserverInvoker::run");
    bool destroyed = false;
    while (!destroyed && !is_stop_requested()) {
        if (queued_.wait(-1) != 0) break;
        Request request;
        {
            std::lock_guard<std::mutex> hold(queue_lock_);
            // Taking the front keeps delivery in posting order.
            request = queue_.front();
            queue_.erase(queue_.begin());
        }
        // The slot is freed before observers run, so posters are not held up by a slow observer.
        free_.release(1);
        switch (request.code) {
            case PMC_TRAP_DESTROY:
                pmc_snmp_log().log(PMC_LOG_DEBUG, "[ObserverInvoker]: accept kDestroy.");
                destroyed = true;
                break;
            case PMC_TRAP_FIRE: {
                pmc_snmp_log().log(PMC_LOG_DEBUG, "[ObserverInvoker]: accept kFireTrap.");
                // The lock is held for the whole delivery, so attach and detach wait until every
                // observer has returned from the current trap.
                std::lock_guard<std::mutex> hold(observers_lock_);
                for (IPmcTrapObserver* o : observers_) o->on_trap(request.packet);
                break;
            }
            default:
                pmc_snmp_log().log(PMC_LOG_ERROR, "[ObserverInvoker]: unknown request.");
                break;
        }
        // Observers only borrow the packet for the duration of on_trap.
        if (request.packet) request.packet->release();
    }
    if (!destroyed) pmc_snmp_log().log(PMC_LOG_INFO, "[ObserverInvoker]: canceled.");
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", "ObserverInvoker::run");
    return 0;
}

namespace {

constexpr uint32_t kReceiveBuffer = 65535;
// This is the receive timeout, so a stop request is seen at least once per second even when no
// datagram arrives.
constexpr int32_t kPollMs = 1000;
constexpr int32_t kRetryMs = 100;

class TrapSession final : public IPmcTrapSession, public CPmcThread {
public:
    TrapSession() = default;
    ~TrapSession() override {
        // The receiving thread uses the socket and the invoker: it ends before either goes.
        request_stop();
        // Waiting here is bounded by one kPollMs receive timeout plus any kRetryMs pause.
        join();
        if (invoker_) {
            if (invoker_->is_running()) {
                invoker_->post(PMC_TRAP_DESTROY, nullptr);
                invoker_->join();
            }
            invoker_->release();
        }
        if (socket_) socket_->release();
    }

    // The order is socket, then invoker, then receiving thread, so run() never starts without
    // both. On failure the partly built session is left for the caller to release, and the
    // destructor unwinds whatever was made.
    int32_t open(int32_t kind, uint16_t port) {
        int32_t r = create_datagram_socket(kind, port, &socket_);
        if (r != 0) return r;
        invoker_ = new (std::nothrow) ObserverInvoker;
        if (!invoker_) return -3;
        if ((r = invoker_->create(nullptr, 0)) != 0) return r;
        invoker_->start();
        if ((r = create(nullptr, 0)) != 0) return r;
        start();
        return 0;
    }

    int32_t get_local_address(CPmcNetworkAddress** out) override {
        if (!out) return -2;
        *out = nullptr;
        CPmcNetworkAddress* local = socket_ ? socket_->local_address() : nullptr;
        return local ? local->clone(out) : -2;
    }
    // invoker_ is set whenever open() succeeded, and create_trap_session hands out only sessions
    // whose open() returned 0.
    int32_t attach(IPmcTrapObserver* observer) override { return invoker_->attach(observer); }
    int32_t detach(IPmcTrapObserver* observer) override { return invoker_->detach(observer); }
    void release() override { delete this; }

    int32_t run() override {
        pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", "TrapSession::run");
        // If this allocation fails, the loop never runs and the thread ends at once without
        // receiving.
        auto* buffer = new (std::nothrow) uint8_t[kReceiveBuffer];
        while (buffer && !is_stop_requested()) {
            uint32_t received = 0;
            CPmcNetworkAddress* sender = nullptr;
            int32_t r = socket_->receive(buffer, kReceiveBuffer, kPollMs, &received, &sender);
            // -203 goes straight back to receiving. Every other nonzero result pauses kRetryMs
            // first.
            if (r == -203) continue;
            if (r != 0) {
                // A socket that keeps failing must not turn this thread into a busy loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
                continue;
            }
            IPmsSnmpPacket* packet = decode(buffer, received, sender);
            // Released after each successful receive, whether or not the datagram decoded.
            sender->release();
            if (!packet) continue;
            pmc_snmp_log().log(PMC_LOG_INFO, "[TrapSession]: receive packet(0x%x).",
                               static_cast<unsigned>(reinterpret_cast<uintptr_t>(packet)));
            // The result is ignored, since a failed post has already released the packet.
            invoker_->post(PMC_TRAP_FIRE, packet);
        }
        delete[] buffer;
        pmc_snmp_log().log(PMC_LOG_INFO, "[TrapSession]: canceled.");
        pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", "TrapSession::run");
        return 0;
    }

private:
    // A new packet of the datagram with the sender as its target's address; null when it does
    // not decode.
    static IPmsSnmpPacket* decode(uint8_t* bytes, uint32_t length, CPmcNetworkAddress* sender) {
        int32_t e = 0;
        IPmsSnmpPacket* packet = create_packet(&e);
        if (!packet) return nullptr;
        CPmsByteBlock raw;
        // raw only views the receive buffer for this one decode and is detached before the buffer
        // is reused. Every datagram is decoded as a PMS_TARGET_COMMUNITY target.
        raw.attach(bytes, length, PMS_BLOCK_BORROWED);
        int32_t r = CPmsCodecRegistry::instance()->decode_packet(&raw, packet, PMS_TARGET_COMMUNITY);
        raw.detach(nullptr);
        // The sender becomes the target's address only after a successful decode.
        if (r == 0 && packet->get_target()) r = packet->get_target()->set_address(sender);
        if (r != 0 || !packet->get_target() || !packet->get_pdu()) {
            packet->release();
            return nullptr;
        }
        return packet;
    }

    DataGramSocket* socket_ = nullptr;
    ObserverInvoker* invoker_ = nullptr;
};

}  // namespace
}  // namespace pmc

// err is set to 0 on success, -3 if allocation fails, or open()'s code. A session that fails to
// open is released, which runs its destructor on whatever was built.
IPmcTrapSession* create_trap_session(int32_t kind, uint16_t local_port, int32_t* err) {
    auto* s = new (std::nothrow) pmc::TrapSession;
    if (!s) {
        if (err) *err = -3;
        return nullptr;
    }
    int32_t r = s->open(kind, local_port);
    if (r != 0) {
        s->release();
        if (err) *err = r;
        return nullptr;
    }
    if (err) *err = 0;
    return s;
}
