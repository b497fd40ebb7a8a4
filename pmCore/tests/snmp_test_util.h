// Helpers of the prtstatus tests: hex fixtures and a log output that keeps lines.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pmc_log.h"
#include "pms_codec.h"

namespace snmptest {

// Lines starting with '#' are skipped, and each whitespace-separated word is read as pairs of hex
// digits, so "3018 02" gives 30 18 02. An odd last digit in a word is dropped, and a pair that is
// not hex makes std::stoul throw.
inline std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        std::istringstream words(line);
        std::string w;
        while (words >> w)
            for (size_t i = 0; i + 1 < w.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(w.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Two uppercase digits per byte with no separators: {0x0A, 0xFF} gives "0AFF".
inline std::string to_hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// PRT_SOURCE_DIR must be defined when compiling, as the root of the source tree.
inline std::string fixture_dir() { return std::string(PRT_SOURCE_DIR) + "/pmCore/tests/fixtures/"; }

// A fixture file that cannot be opened gives an empty vector, which the tests check for.
inline std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream in(fixture_dir() + name + ".hex");
    std::stringstream ss;
    ss << in.rdbuf();
    return from_hex(ss.str());
}

// Keeps every line it is given.
class CaptureOutput final : public IPmcLogOutput {
public:
    // Offers no facets: out is cleared and -4 is returned.
    int32_t query_facet(const char*, void** out) override {
        if (out) *out = nullptr;
        return -4;
    }
    // Nothing to free, since the only instance is the static inside SnmpLogCapture.
    void release() override {}
    const char* kind() override { return "capture"; }
    const char* name() override { return "capture"; }
    int32_t write(const char* line) override {
        lines.emplace_back(line);
        return 0;
    }
    std::vector<std::string> lines;
};

// Turns the "snmp" logger on into a capture for the life of the object.
class SnmpLogCapture {
public:
    SnmpLogCapture() {
        // One static output serves every capture, so its lines are cleared at the start of each
        // one.
        static CaptureOutput output;
        out_ = &output;
        out_->lines.clear();
        IPmcLogger* l = pmc_snmp_log().logger();
        l->add_output(out_);
        l->set_header_flags(0);
        // From here on, every level of the "snmp" logger reaches the capture.
        l->set_level_mask(PMC_LOG_ALL);
    }
    ~SnmpLogCapture() {
        // Logging is switched off again with mask 0 and header flags 7 are set back; the output
        // itself stays attached to the logger.
        pmc_snmp_log().logger()->set_level_mask(0);
        pmc_snmp_log().logger()->set_header_flags(7);
        out_->lines.clear();
    }
    SnmpLogCapture(const SnmpLogCapture&) = delete;
    SnmpLogCapture& operator=(const SnmpLogCapture&) = delete;
    // The message part of each line, after the header.
    std::vector<std::string> messages() const {
        std::vector<std::string> m;
        // 63 bytes of fields, then a 7-byte level word.
        for (const std::string& l : out_->lines) m.push_back(l.size() >= 70 ? l.substr(70) : l);
        return m;
    }
    const std::vector<std::string>& lines() const { return out_->lines; }

private:
    CaptureOutput* out_;
};

// A byte block borrowing the given bytes.
inline IPmsByteBlock* borrow(std::vector<uint8_t>& bytes) {
    // The caller releases the block. The vector must outlive it and must not be resized, because
    // the block points into its storage.
    IPmsByteBlock* b = create_byte_block(nullptr);
    b->attach(bytes.data(), static_cast<uint32_t>(bytes.size()), PMS_BLOCK_BORROWED);
    return b;
}

// Gives an empty string for a null value or a value without text; the buffer is destroyed after
// its bytes are copied.
inline std::string text_of(IPmsValue* v) {
    IPmsBuffer* b = v ? v->to_text_new(nullptr) : nullptr;
    std::string s = b && b->data() ? std::string(reinterpret_cast<const char*>(b->data()), b->length()) : std::string();
    pms_destroy_buffer(b);
    return s;
}

inline std::string oid_text(IPmsOid* o) { return text_of(pms_value_of(o)); }

}  // namespace snmptest
