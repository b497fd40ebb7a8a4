// The community session: encode, send, wait with retries, check, decode; split over-long requests.
#include "request_session.h"

#include <atomic>
#include <new>
#include <random>
#include <vector>

#include "../net/datagram_socket.h"
#include "../v3/v3_session.h"
#include "pmc_log.h"
#include "pms_broadcast.h"
#include "pms_codec.h"
#include "sandbox.h"
#include "win/sync.h"

namespace pmc {
namespace {

// Request-ids start at a random point so that answers to an earlier process's requests, or
// guessed ones, do not match.
uint32_t random_start() {
    // Masked to 31 bits, so the first id is already in the range next_request_id keeps.
    std::random_device rd;
    return rd() & 0x7FFFFFFFu;
}

// Shared by every session and thread, and seeded once during static initialisation.
std::atomic<uint32_t> g_request_id{random_start()};

constexpr uint32_t kReceiveBuffer = 2048;

// A sandbox switch closes every socket of the socket library and ends its starts; sockets a
// thread kept from before are then forgotten, never closed (their handles are gone already).
std::atomic<uint64_t> g_socket_generation{0};
// Registers the reset callback during static initialisation. Each bump makes every thread's kept
// sockets stale.
[[maybe_unused]] const bool g_socket_hook = [] {
    prt::sandbox::on_reset([] { g_socket_generation.fetch_add(1, std::memory_order_acq_rel); });
    return true;
}();

// Maps the three address kinds to KeptSockets slots; any other kind gives -1 and is never kept.
int kind_slot(int32_t kind) {
    return kind == PMC_ADDRESS_IPV4 ? 0 : kind == PMC_ADDRESS_IPX ? 1 : kind == PMC_ADDRESS_IPV6 ? 2 : -1;
}

// A stale socket goes through abandon before its reference is released; a current one is only
// released.
void drop_socket(DataGramSocket* s, bool stale) {
    if (!s) return;
    if (stale) s->abandon();
    s->release();
}

// One socket per address kind, kept by each thread between exchanges.
struct KeptSockets {
    // Indexed by kind_slot; null means nothing is kept yet for that kind.
    DataGramSocket* sockets[3] = {};
    // The reset count these sockets were created under.
    uint64_t generation = 0;

    bool stale() const { return generation != g_socket_generation.load(std::memory_order_acquire); }
    // Runs before each use of a kept socket, so a socket from before a reset is never handed out.
    void forget_if_stale() {
        uint64_t now = g_socket_generation.load(std::memory_order_acquire);
        if (generation == now) return;
        for (auto*& s : sockets) {
            drop_socket(s, true);
            s = nullptr;
        }
        generation = now;
    }
    // Runs at thread exit; sockets made before a reset are dropped as stale.
    ~KeptSockets() {
        bool gone = stale();
        for (auto* s : sockets) drop_socket(s, gone);
    }
};

thread_local KeptSockets t_kept;

}  // namespace

// The socket of one send_sync: the thread's kept one for its kind, or, when the target asks for
// a fixed local port, one of its own closed at the end as before.
class SocketLease {
public:
    // local_port 0 means the target asks for no fixed local port.
    SocketLease(int32_t kind, uint16_t local_port) : kind_(kind), local_port_(local_port) {}
    SocketLease(const SocketLease&) = delete;
    SocketLease& operator=(const SocketLease&) = delete;
    ~SocketLease() {
        if (!kept_) drop_socket(socket_, false);
    }

    // A socket is kept only for port 0 and a known kind; otherwise the lease creates its own,
    // which it holds until its destructor. reused_ records whether the kept socket came from an
    // earlier exchange, which is what may_renew checks.
    int32_t open() {
        int slot = kind_slot(kind_);
        kept_ = local_port_ == 0 && slot >= 0;
        if (!kept_) return create_datagram_socket(kind_, local_port_, &socket_);
        t_kept.forget_if_stale();
        if (!t_kept.sockets[slot]) {
            int32_t r = create_datagram_socket(kind_, 0, &t_kept.sockets[slot]);
            if (r != 0) return r;
            reused_ = false;
        } else {
            reused_ = true;
        }
        socket_ = t_kept.sockets[slot];
        return 0;
    }

    DataGramSocket* get() const { return socket_; }

    // A kept socket that failed may have been closed underneath; the caller may try once more on
    // a fresh one.
    bool may_renew() const { return kept_ && reused_ && !renewed_; }
    // Clearing the slot first makes open create a fresh kept socket; renewed_ limits this to once
    // per lease.
    int32_t renew() {
        renewed_ = true;
        discard();
        return open();
    }

    // A socket that failed is not kept for the next exchange.
    void discard() {
        // Does nothing for a lease's own socket, which the destructor drops.
        if (!kept_ || !socket_) return;
        int slot = kind_slot(kind_);
        t_kept.sockets[slot] = nullptr;
        drop_socket(socket_, t_kept.stale());
        socket_ = nullptr;
    }

private:
    int32_t kind_;
    uint16_t local_port_;
    DataGramSocket* socket_ = nullptr;
    bool kept_ = false;
    bool reused_ = false;
    bool renewed_ = false;
};

// The 32-bit counter wraps, and the mask keeps it in range: after 0x7FFFFFFF the next id is 0.
int32_t next_request_id() {
    // Kept within 0 .. 2^31-1: some agents mishandle negative ids.
    return static_cast<int32_t>(g_request_id.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFFu);
}

// ---- dispatcher

SessionDispatcher* create_session_dispatcher(int32_t* err) {
    // The sessions are made on first use by get_session, not here.
    auto* d = new (std::nothrow) SessionDispatcher;
    if (err) *err = d ? 0 : -3;
    return d;
}

// The dispatcher owns both sessions and releases them with itself.
SessionDispatcher::~SessionDispatcher() {
    if (v3_) v3_->release();
    if (community_) community_->release();
}

// Kind 0 with either accepted version value shares one community session, and kind 1 with V3
// shares one user-based session; anything else gives -2. Each session is created once under lock_
// and checked again inside it, so two racing callers create only one. The error code from v3
// creation is replaced by -3.
int32_t SessionDispatcher::get_session(IPmsSnmpTarget* target, IPmsRequestSession** out) {
    int32_t kind = target->get_kind();
    int32_t version = target->get_version();
    if (kind == 0 && (version == PMS_SNMP_V1 || version == 1)) {
        if (!community_) {
            std::lock_guard<std::mutex> g(lock_);
            if (!community_) {
                community_ = new (std::nothrow) RequestSession;
                if (!community_) return -3;
            }
        }
        *out = community_;
        return 0;
    }
    if (kind == 1 && version == PMS_SNMP_V3) {
        if (!v3_) {
            std::lock_guard<std::mutex> g(lock_);
            if (!v3_) {
                int32_t e = 0;
                v3_ = create_v3_request_session(&e);
                if (!v3_) return -3;
            }
        }
        *out = v3_;
        return 0;
    }
    return -2;
}

int32_t SessionDispatcher::send_sync(IPmsPdu* pdu, IPmsSnmpTarget* target) {
    if (!pdu || !target) return -2;
    IPmsRequestSession* s = nullptr;
    int32_t r = get_session(target, &s);
    if (r != 0) return r;
    return s->send_sync(pdu, target);
}

int32_t SessionDispatcher::send_sync(IPmsSnmpPacket* packet) {
    if (!packet || !packet->get_target()) return -2;
    IPmsRequestSession* s = nullptr;
    int32_t r = get_session(packet->get_target(), &s);
    if (r != 0) return r;
    return s->send_sync(packet);
}

int32_t SessionDispatcher::send_broad_cast_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out) {
    if (!packet || !out || !packet->get_target()) return -2;
    IPmsRequestSession* s = nullptr;
    int32_t r = get_session(packet->get_target(), &s);
    if (r != 0) return r;
    return s->send_broad_cast_sync(packet, out);
}

int32_t SessionDispatcher::send_broad_cast_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) {
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] enter.", "SessionDispatcher::send_broad_cast_sync");
    int32_t r = -2;
    if (pdu && target && out) {
        IPmsRequestSession* s = nullptr;
        r = get_session(target, &s);
        if (r == 0) r = s->send_broad_cast_sync(pdu, target, out);
    }
    pmc_snmp_log().log(PMC_LOG_TRACE, "[%s] exit.", "SessionDispatcher::send_broad_cast_sync");
    return r;
}

// ---- community session

int32_t RequestSession::send_sync(IPmsPdu* pdu, IPmsSnmpTarget* target) {
    if (!pdu || !target || !target->get_address()) return -2;
    SocketLease socket(target->get_address()->get_kind(), target->get_port());
    int32_t r = socket.open();
    if (r != 0) return r;
    return send_request(pdu, target, socket);
}

int32_t RequestSession::send_sync(IPmsSnmpPacket* packet) {
    if (!packet) return -2;
    // The pdu and target are taken out of the packet for the send and put back afterwards,
    // whatever the result.
    IPmsPdu* pdu = packet->detach_pdu();
    IPmsSnmpTarget* target = packet->detach_target();
    int32_t r = send_sync(pdu, target);
    packet->set_pdu(pdu);
    packet->set_target(target);
    return r;
}

int32_t RequestSession::send_broad_cast_sync(IPmsSnmpPacket* packet, IPmsSnmpPacketList** out) {
    return broadcast_send_sync(packet, out);
}

int32_t RequestSession::send_broad_cast_sync(IPmsPdu* pdu, IPmsSnmpTarget* target, IPmsSnmpPacketList** out) {
    return broadcast_send_sync(pdu, target, out);
}

// When the exchange asks for fragments, its own result is dropped and the split's result is
// returned. Through fragment_process, a fragment can be split again.
int32_t RequestSession::send_request(IPmsPdu* pdu, IPmsSnmpTarget* target, SocketLease& socket) {
    uint32_t fragments = 0;
    int32_t r = send_and_receive(pdu, target, socket, &fragments);
    if (fragments != 0) return fragment_process(pdu, target, socket, fragments);
    return r;
}

int32_t RequestSession::send_and_receive(IPmsPdu* pdu, IPmsSnmpTarget* target, SocketLease& socket,
                                         uint32_t* fragments) {
    *fragments = 0;
    CPmcNetworkAddress* address = target->get_address();
    if (!address || !socket.get()) return -2;
    CPmsCodecRegistry* codec = CPmsCodecRegistry::instance();
    int32_t e = 0;
    IPmsByteBlock* block = create_byte_block(&e);
    if (!block) return e ? e : -3;
    // One id per call: every retry resends the same encoded bytes with this id, and an answer must
    // carry it to count.
    pdu->set_request_id(next_request_id());
    uint32_t written = 0;
    uint32_t count = pdu->get_var_bind_list() ? pdu->get_var_bind_list()->count() : 0;
    int32_t r = codec->encode(pdu, target, block, &written);
    // The fragment count treats written as the number of bindings that fit. With 10 bindings and
    // written 3, there are 4 fragments; written at least count gives 2; written 0 gives -212.
    if (r == -211) {
        block->release();
        if (written == 0) {
            pmc_snmp_log().log(PMC_LOG_ERROR, "[RequestSession::fragment_pdu] can't fragment the packet[%d] any more.",
                               pdu->get_request_id());
            return -212;
        }
        *fragments = written >= count ? 2 : (count + written - 1) / written;
        return -211;
    }
    if (r != 0) {
        block->release();
        return r;
    }
    uint8_t* data = block->data_start();
    uint32_t length = block->remaining();
    uint32_t max = target->get_max_size();
    // A limit of 0 means none. Otherwise the count is the encoded length divided by the limit,
    // rounded up: 2500 bytes with a limit of 1000 give 3.
    if (max != 0 && length > max) {
        block->release();
        *fragments = (length + max - 1) / max;
        return -211;
    }
    int32_t timeout = target->get_timeout();
    // retries counts the extra attempts, so retries 2 means 3 sends.
    uint32_t tries = static_cast<uint32_t>(target->get_retries()) + 1;
    pmc_snmp_log().log(PMC_LOG_INFO, "_send_and_receive(): timeout= %d, retries=%d", timeout, target->get_retries());

    // Answers count only from the endpoint the request went to.
    SockAddr to;
    if (!socket.get()->to_sockaddr(address, &to)) {
        block->release();
        return -2;
    }
    uint8_t buffer[kReceiveBuffer];
    int32_t result = 0;
    bool answered = false;
    // Each attempt sends again and then waits up to the full timeout. A receive timeout moves on
    // to the next attempt, while answers that do not match keep waiting on the time left.
    for (uint32_t attempt = 0; attempt < tries && !answered; ++attempt) {
        pmc_snmp_log().log(PMC_LOG_DEBUG, "_send_and_receive(): try %d, destination=%s", static_cast<int>(attempt),
                           address->text());
        r = socket.get()->send_raw(data, length, to, address);
        // Only a failure on a reused kept socket gets a single resend on a fresh one; any other
        // send failure discards the socket and ends the exchange.
        if (r != 0 && socket.may_renew()) {
            pmc_snmp_log().log(PMC_LOG_DEBUG, "_send_and_receive(): send on a kept socket failed, fresh socket.");
            r = socket.renew();
            if (r == 0) r = socket.get()->send_raw(data, length, to, address);
        }
        if (r != 0) {
            socket.discard();
            block->release();
            return r;
        }
        // With no timeout, the first send returns 0 without waiting for an answer or trying again.
        if (timeout <= 0) {
            result = 0;
            break;
        }
        // GetTickCount deltas are unsigned, so a counter wrap still gives the right elapsed time.
        int64_t remaining = timeout;
        DWORD start = GetTickCount();
        while (remaining > 0) {
            uint32_t received = 0;
            SockAddr from;
            r = socket.get()->receive_raw(buffer, sizeof buffer, static_cast<int32_t>(remaining), &received, &from);
            // -203 ends only this attempt's wait; if attempts remain the request is sent again,
            // otherwise -203 is returned.
            if (r == -203) {
                pmc_snmp_log().log(PMC_LOG_ERROR, "_send_and_receive(): receive timeout.");
                result = -203;
                break;
            }
            if (r != 0) {
                pmc_snmp_log().log(PMC_LOG_ERROR, "_send_and_receive(): error=%d.", r);
                socket.discard();
                block->release();
                return r;
            }
            pmc_snmp_log().log(PMC_LOG_DEBUG, "_send_and_receive(): receive from %s", address->text());
            int32_t check;
            // Packets from another endpoint, with an unreadable header, or with another request id
            // get -251 and are passed over.
            if (!from.same_endpoint(to)) {
                pmc_snmp_log().log(PMC_LOG_DEBUG, "[RequestSession::check_received_raw_packet] answer from another address.");
                check = -251;
            } else {
                CPmsByteBlock raw;
                raw.attach(buffer, received, PMS_BLOCK_BORROWED);
                int32_t status = 0, id = 0;
                if (codec->peek_header(&raw, &status, &id, target->get_kind()) != 0) {
                    check = -251;
                } else if (id != pdu->get_request_id()) {
                    pmc_snmp_log().log(PMC_LOG_DEBUG,
                                       "[RequestSession::check_received_raw_packet] request id not match. sended "
                                       "packet[%ud]:received packet[%ud].",
                                       static_cast<unsigned>(pdu->get_request_id()), static_cast<unsigned>(id));
                    check = -251;
                } else if (status == 1) {
                    // This status makes send_request split the whole request in two.
                    check = -210;
                } else {
                    // Decode into a scratch PDU so a bad answer leaves the request as it was.
                    IPmsPdu* answer = create_pdu(&e);
                    if (!answer) {
                        block->release();
                        return -3;
                    }
                    raw.set_data_start(0);
                    // Any decode failure other than -251 becomes -250, and both are waited past
                    // like an unmatched answer. On success, the request takes the answer's header
                    // and bindings.
                    check = codec->decode(&raw, answer, target, target->get_kind());
                    if (check == 0) {
                        check = pdu->copy_header(answer);
                        if (check == 0) pdu->set_var_bind_list(answer->detach_var_bind_list());
                    }
                    else if (check != -251) check = -250;
                    answer->release();
                }
                raw.detach(nullptr);
            }
            if (check == -210) {
                pmc_snmp_log().log(PMC_LOG_DEBUG, "_send_and_receive(): receive packet is too big.");
                block->release();
                *fragments = 2;
                return -210;
            }
            if (check == 0) {
                answered = true;
                result = 0;
                break;
            }
            // Only an error from copy_header can reach here, and it ends the exchange.
            if (check != -251 && check != -250) {
                block->release();
                return check;
            }
            // If the time runs out after such answers, the last check code is what this attempt
            // leaves as the result.
            result = check;
            DWORD now = GetTickCount();
            remaining -= static_cast<int64_t>(now - start);
            start = now;
        }
    }
    block->release();
    return result;
}

// Sends the fragments in list order on the same socket and stops at the first failure; the answers
// are merged back into pdu only when every fragment succeeded.
int32_t RequestSession::fragment_process(IPmsPdu* pdu, IPmsSnmpTarget* target, SocketLease& socket,
                                         uint32_t fragments) {
    IPmcPtrList<IPmsPdu>* list = nullptr;
    int32_t r = fragment_pdu(pdu, fragments, &list);
    if (r != 0) return r;
    pmc_snmp_log().log(PMC_LOG_INFO, "[RequestSession::fragment_process] packet[%d] is fragmented to %d.",
                       pdu->get_request_id(), static_cast<int>(fragments));
    int32_t e = 0;
    IPmcPtrListIterator* it = list->create_iterator(&e);
    if (!it) {
        list->release();
        return e;
    }
    for (IPmsPdu* f = list->get_current(it); f; f = list->get_current(list->move_next(it))) {
        r = send_request(f, target, socket);
        if (r != 0) break;
    }
    list->release_iterator(it);
    if (r == 0) r = merge_fragments(list, pdu);
    list->release();
    return r;
}

// Splits the bindings as evenly as possible, with the remainder going to the first fragments: 10
// bindings in 4 fragments give 3, 3, 2, 2. Fewer bindings than fragments gives -212.
int32_t fragment_pdu(IPmsPdu* pdu, uint32_t n, IPmcPtrList<IPmsPdu>** out) {
    *out = nullptr;
    int32_t e = 0;
    IPmcPtrList<IPmsPdu>* list = pms_create_pdu_list(&e);
    if (!list) return e;
    IPmsVarBindList* taken = pdu->detach_var_bind_list();
    uint32_t count = taken ? taken->count() : 0;
    uint32_t per = n ? count / n : 0;
    uint32_t rest = n ? count % n : 0;
    int32_t r = 0;
    if (per == 0) {
        pmc_snmp_log().log(PMC_LOG_ERROR, "[RequestSession::fragment_pdu] can't fragment the packet[%d] any more.",
                           pdu->get_request_id());
        r = -212;
    }
    for (uint32_t i = 0; r == 0 && i < n; ++i) {
        // The bindings were detached from the request above, so each clone starts without them and
        // gets only its slice.
        IPmsPdu* clone = pdu->clone(&e);
        if (!clone) {
            r = e ? e : -3;
            break;
        }
        IPmsVarBindList* part = taken->take_first(per + (i < rest ? 1 : 0), &e);
        if (!part) {
            clone->release();
            r = e ? e : -3;
            break;
        }
        clone->set_var_bind_list(part);
        r = list->push_back(clone);
        if (r != 0) clone->release();
    }
    // The emptied list goes back to the request, so merge_fragments has a list to append into.
    if (taken) pdu->set_var_bind_list(taken);
    // Every binding must have been handed out; leftovers mean the split did not cover the request.
    if (r == 0 && taken && taken->count() != 0) {
        pmc_snmp_log().log(PMC_LOG_ERROR, "[RequestSession::fragment_pdu] vb size of a fragmented packet is zero.");
        r = -1;
    }
    if (r != 0) {
        // The bindings handed out go back in front of the request's, in their order.
        IPmsVarBindList* back = pdu->get_var_bind_list();
        std::vector<IPmsVarBind*> moved;
        int32_t e2 = 0;
        IPmcPtrListIterator* it = back ? list->create_iterator(&e2) : nullptr;
        if (it) {
            for (IPmsPdu* f = list->get_current(it); f; f = list->get_current(list->move_next(it))) {
                IPmsVarBindList* fl = f->get_var_bind_list();
                while (fl && fl->count()) moved.push_back(fl->pop_front_object());
            }
            list->release_iterator(it);
        }
        // Prepending in reverse puts the bindings back in their original order, ahead of any still
        // in the request; one that cannot be prepended is released.
        for (size_t i = moved.size(); i > 0; --i)
            if (back->prepend(moved[i - 1]) != 0) moved[i - 1]->release();
        list->release();
        return r;
    }
    *out = list;
    return 0;
}

// The request takes the first fragment's type. The first fragment with an error sets the error
// status, and its index is shifted by the bindings of earlier fragments: with fragments of 3, 3
// and 2 bindings, index 2 in the third gives 8. Bindings are appended in fragment order, and one
// that fails to append is released.
int32_t merge_fragments(IPmcPtrList<IPmsPdu>* fragments, IPmsPdu* request) {
    int32_t e = 0;
    IPmcPtrListIterator* it = fragments->create_iterator(&e);
    if (!it) return e;
    IPmsPdu* first = fragments->get_current(it);
    if (first) request->set_type(first->get_type());
    request->set_error_status(0);
    request->set_error_index(0);
    IPmsVarBindList* target = request->get_var_bind_list();
    // A new binding list is made only when the request has none.
    if (!target) {
        target = create_var_bind_list(&e);
        if (!target) {
            fragments->release_iterator(it);
            return e;
        }
        request->set_var_bind_list(target);
    }
    int32_t offset = 0;
    for (IPmsPdu* f = first; f; f = fragments->get_current(fragments->move_next(it))) {
        if (request->get_error_status() == 0 && f->get_error_status() != 0) {
            request->set_error_status(f->get_error_status());
            request->set_error_index(offset + f->get_error_index());
        }
        IPmsVarBindList* fl = f->get_var_bind_list();
        uint32_t n = fl ? fl->count() : 0;
        for (uint32_t i = 0; i < n; ++i) {
            IPmsVarBind* b = fl->pop_front_object();
            if (b && target->append(b) != 0) b->release();
        }
        offset += static_cast<int32_t>(n);
    }
    fragments->release_iterator(it);
    return 0;
}

}  // namespace pmc
