// An SNMP agent of the test's own on a loopback port: it decodes each request with the library's
// codec and answers as the test's handler says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pms_codec.h"

namespace snmptest {

class FakeAgent {
public:
    // One received datagram as the handler sees it: the raw bytes, the sender address that send()
    // replies to, and the community read from the decoded message. The pdu is valid only until the
    // handler returns, because run() releases it right after.
    struct Request {
        std::vector<uint8_t> bytes;
        IPmsPdu* pdu = nullptr;  // decoded, owned by the agent
        sockaddr_in from{};
        std::string community;
    };
    using Handler = std::function<void(FakeAgent&, Request&)>;

    // Both sockets are bound before the thread starts, because run() reads sock_ from its first
    // moment. port_ comes from the first socket; other_ gets a second ephemeral port whose number
    // is never read.
    explicit FakeAgent(Handler handler) : handler_(std::move(handler)) {
        sock_ = open_socket(&port_);
        other_ = open_socket(nullptr);
        thread_ = std::thread([this] { run(); });
    }
    // Setting stop_ ends run() within one 20 ms poll timeout. The join comes before the closes so
    // the thread never polls or receives on a closed descriptor.
    ~FakeAgent() {
        stop_ = true;
        thread_.join();
        close(sock_);
        close(other_);
    }
    uint16_t port() const { return port_; }
    // Counts every non-empty datagram received, including those that failed to decode and got no
    // handler call.
    int requests() const { return requests_.load(); }

    // Sends bytes to the requester from the agent's port, or from another port of this host.
    void send(const Request& r, const std::vector<uint8_t>& bytes, bool from_other = false) {
        // A reply through other_ leaves from a different source port than the one the request was
        // sent to.
        sendto(from_other ? other_ : sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&r.from),
               sizeof r.from);
    }

    // The encoded answer to a request: its bindings with the values given (NULL where none),
    // the error-status and -index, the request-id (the request's unless given).
    static std::vector<uint8_t> answer(IPmsPdu* request, const std::vector<IPmsValue*>& values, int32_t status = 0,
                                       int32_t index = 0, const int32_t* id = nullptr) {
        // The response starts as a clone of the request, so its bindings' OIDs are the request's,
        // and so is its request-id unless id is given.
        IPmsPdu* p = request->clone(nullptr);
        p->set_type(PMS_PDU_RESPONSE);
        p->set_error_status(status);
        p->set_error_index(index);
        if (id) p->set_request_id(*id);
        IPmsVarBindList* l = p->get_var_bind_list();
        // A null entry leaves that binding's value as it was; a value whose index is past the last
        // binding is released here instead of being stored.
        for (uint32_t i = 0; i < values.size(); ++i) {
            if (!values[i]) continue;
            if (l && i < l->count())
                l->get_at(i)->set_value(values[i]);
            else
                values[i]->release();
        }
        // Always encoded as SNMPv1 with community "public", whatever the request used; the
        // 65000-byte limit keeps a large answer from being refused as too big.
        IPmsSnmpTarget* t = create_community_target(nullptr);
        pms_community_part(t)->set_community("public");
        t->set_version(PMS_SNMP_V1);
        t->set_max_size(65000);
        IPmsByteBlock* block = create_byte_block(nullptr);
        std::vector<uint8_t> out;
        // If encoding fails, the returned vector stays empty.
        if (CPmsCodecRegistry::instance()->encode(p, t, block, nullptr) == 0)
            out.assign(block->data_start(), block->data_start() + block->remaining());
        block->release();
        t->release();
        p->release();
        return out;
    }

private:
    static int open_socket(uint16_t* port) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        if (port) *port = ntohs(a.sin_port);
        return s;
    }

    void run() {
        // 65536 bytes hold any UDP datagram, so recvfrom never truncates a request.
        std::vector<uint8_t> buf(65536);
        while (!stop_) {
            pollfd p{sock_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            Request r;
            socklen_t n = sizeof r.from;
            ssize_t got = recvfrom(sock_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&r.from), &n);
            if (got <= 0) continue;
            ++requests_;
            r.bytes.assign(buf.begin(), buf.begin() + got);
            r.pdu = create_pdu(nullptr);
            IPmsSnmpTarget* t = create_community_target(nullptr);
            CPmsByteBlock block;
            // The block borrows r.bytes and is detached before it leaves scope, so it no longer
            // points into the vector afterwards.
            block.attach(r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), PMS_BLOCK_BORROWED);
            // The handler runs only for requests that decode; the others are counted and left
            // unanswered.
            if (CPmsCodecRegistry::instance()->decode(&block, r.pdu, t, 0) == 0) {
                const char* c = pms_community_part(t)->get_community();
                r.community = c ? c : "";
                handler_(*this, r);
            }
            block.detach(nullptr);
            t->release();
            r.pdu->release();
        }
    }

    Handler handler_;
    int sock_ = -1;
    int other_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace snmptest
