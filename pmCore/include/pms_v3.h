// SNMPv3 requests through the packaged Net-SNMP library, serialised process-wide, with the USM
// cryptography of pms_usm.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PmsV3User {
    std::string name;
    int level = 0;          // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv
    bool sha = false;       // authentication: HMAC-SHA-1, else HMAC-MD5
    std::string auth_pass;
    bool aes = false;       // privacy: AES-128, else DES
    std::string priv_pass;
    std::string context;
};

struct PmsV3Binding {
    std::string oid;        // dotted text, numeric
    char type = '=';        // snmp_add_var letter for SET ('i', 's', 'o', ...)
    std::string value;      // SET: the value text; answers: the value as snmpget prints it
};

enum class PmsV3Command { get, getnext, set };

// Maps a Net-SNMP error number to the library's code.
int pms_map_net_snmp_error(int snmp_errno);

// One request to peer ("udp:HOST:PORT" or "HOST:PORT") with the user's security. On success
// the bindings hold the answer's variables (OID and value text) and the result is 0; an error
// status in the answer is returned in *error_status. Otherwise the library's code.
int pms_v3_request(const std::string& peer, const PmsV3User& user, PmsV3Command command,
                   std::vector<PmsV3Binding>& bindings, int timeout_ms, int retries, long* error_status);
