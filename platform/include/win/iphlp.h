// IP Helper ("iphlpapi.dll") and the MIB-II extension agent ("inetmib1.dll") over the host's
// own network configuration: getifaddrs, /proc/net/dev, /proc/net/route and /sys/class/net.
//
// IP Helper, with the original's record layouts and size protocol (a call with no buffer or a
// short *pdwSize answers the size needed in *pdwSize and ERROR_INSUFFICIENT_BUFFER (122) for
// the MIB tables, ERROR_BUFFER_OVERFLOW (111) for the adapter lists; a null size pointer gives
// ERROR_INVALID_PARAMETER (87)):
// - interfaces are the host's network interfaces with their native index (the loopback is
//   normally 1), type IF_TYPE_ETHERNET_CSMACD 6, IF_TYPE_SOFTWARE_LOOPBACK 24, IF_TYPE_TUNNEL 131
//   or IF_TYPE_OTHER 1; wszName and bDescr hold the native interface name; counters come from
//   /proc/net/dev (low 32 bits);
// - the address table has one row per IPv4 address (dwBCastAddr 1 and wType MIB_IPADDR_PRIMARY,
//   as the original gives them);
// - the forwarding table is /proc/net/route plus the loopback network 127.0.0.0/255.0.0.0 on the
//   loopback interface (the original lists it; the native kernel keeps it elsewhere). Type 3
//   (direct) without a gateway, 4 (indirect) with one; protocol 2 (local);
// - bOrder sorts interfaces by index, addresses by address and routes by destination, mask and
//   next hop (values compared as host numbers);
// - GetAdaptersInfo lists non-loopback interfaces that have an IPv4 address (as the original
//   never lists the loopback); ERROR_NO_DATA (232) when there is none;
// - GetAdaptersAddresses lists every interface with an address of the family asked (AF_UNSPEC:
//   every interface), the loopback included (type 24); unicast addresses and, with
//   GAA_FLAG_INCLUDE_PREFIX, their on-link prefixes; no anycast, multicast, DNS, WINS or gateway
//   records (the flags that skip them are accepted); Description and FriendlyName are the
//   interface name in UTF-16, AdapterName the name, DnsSuffix empty;
// - GetBestInterfaceEx asks the kernel's routing (a connected datagram socket, nothing is sent)
//   and answers the index of the interface that owns the chosen local address;
//   ERROR_NETWORK_UNREACHABLE (1231) when there is no route.
//
// The extension agent ("inetmib1.dll") is a double of the MIB-II agent that answers, from the
// same data, these objects only (read-only; anything else is noSuchName):
//   ifNumber.0                  1.3.6.1.2.1.2.1.0            INTEGER
//   ifTable, index ifIndex      1.3.6.1.2.1.2.2.1.C.<ifIndex>, columns
//     1 ifIndex INTEGER, 2 ifDescr OCTET STRING (interface name), 3 ifType INTEGER,
//     4 ifMtu INTEGER, 5 ifSpeed Gauge32, 6 ifPhysAddress OCTET STRING,
//     7 ifAdminStatus INTEGER (1 up, 2 down), 8 ifOperStatus INTEGER (1 up, 2 down)
//   ipAddrTable, index address  1.3.6.1.2.1.4.20.1.C.<a.b.c.d>, columns
//     1 ipAdEntAddr IpAddress, 2 ipAdEntIfIndex INTEGER, 3 ipAdEntNetMask IpAddress,
//     4 ipAdEntBcastAddr INTEGER 1, 5 ipAdEntReasmMaxSize INTEGER 65535
//   ipRouteTable, index dest    1.3.6.1.2.1.4.21.1.C.<a.b.c.d>, columns
//     1 ipRouteDest IpAddress, 2 ipRouteIfIndex INTEGER, 3 ipRouteMetric1 INTEGER,
//     7 ipRouteNextHop IpAddress, 8 ipRouteType INTEGER (3 direct, 4 indirect),
//     9 ipRouteProto INTEGER 2, 11 ipRouteMask IpAddress
//     (one row per destination: the first route of the forwarding table for it)
// SnmpExtensionQuery takes SNMP_PDU_GET (0xA0) and SNMP_PDU_GETNEXT (0xA1); each binding is
// answered on its own; a binding without an answer stays unchanged and the first one sets
// *pErrorStatus to SNMP_ERRORSTATUS_NOSUCHNAME with *pErrorIndex its 1-based position; SET
// answers SNMP_ERRORSTATUS_READONLY (4); the call returns TRUE unless its arguments are null.
// Memory: the agent frees a binding's old name (ids) and old value (when the value owns its
// bytes: OCTET STRING, IpAddress, Opaque, SEQUENCE with dynamic set, and OBJECT IDENTIFIER
// ids) with free(), and writes names and values allocated with malloc() (dynamic = TRUE); so
// the caller allocates request names with malloc/calloc and frees the answers with free().
// SnmpExtensionInit ignores the up-time, sets no trap event (NULL) and gives the region
// 1.3.6.1.2.1 (static storage, not to be freed); SnmpExtensionInitEx and SnmpExtensionTrap
// answer FALSE (no further regions, no traps).
//
// The tables are read afresh on every call. No machine-profile keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"
#include "win/winsock.h"

#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L
#endif
#ifndef ERROR_NETWORK_UNREACHABLE
#define ERROR_NETWORK_UNREACHABLE 1231L
#endif

#define MAX_INTERFACE_NAME_LEN 256
#define MAXLEN_PHYSADDR 8
#define MAXLEN_IFDESCR 256
#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MAX_DHCPV6_DUID_LENGTH 130

#define IF_TYPE_OTHER 1
#define IF_TYPE_ETHERNET_CSMACD 6
#define IF_TYPE_SOFTWARE_LOOPBACK 24
#define IF_TYPE_IEEE80211 71
#define IF_TYPE_TUNNEL 131
#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6
#define MIB_IF_TYPE_LOOPBACK 24

#define MIB_IF_ADMIN_STATUS_UP 1
#define MIB_IF_ADMIN_STATUS_DOWN 2
#define IF_OPER_STATUS_NON_OPERATIONAL 0
#define IF_OPER_STATUS_OPERATIONAL 5
#define IfOperStatusUp 1
#define IfOperStatusDown 2

#define MIB_IPADDR_PRIMARY 0x0001
#define MIB_IPROUTE_TYPE_OTHER 1
#define MIB_IPROUTE_TYPE_INVALID 2
#define MIB_IPROUTE_TYPE_DIRECT 3
#define MIB_IPROUTE_TYPE_INDIRECT 4
#define MIB_IPPROTO_LOCAL 2

#define GAA_FLAG_SKIP_UNICAST 0x0001
#define GAA_FLAG_SKIP_ANYCAST 0x0002
#define GAA_FLAG_SKIP_MULTICAST 0x0004
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008
#define GAA_FLAG_INCLUDE_PREFIX 0x0010
#define GAA_FLAG_SKIP_FRIENDLY_NAME 0x0020
#define GAA_FLAG_INCLUDE_WINS_INFO 0x0040
#define GAA_FLAG_INCLUDE_GATEWAYS 0x0080
#define GAA_FLAG_INCLUDE_ALL_INTERFACES 0x0100

// Basic types these records need (a repeated alias of the same type is harmless).
using PULONG = ULONG*;
using UINT8 = uint8_t;
using UINT32 = uint32_t;
using ULONG64 = uint64_t;

using IF_INDEX = ULONG;
using IFTYPE = ULONG;

struct MIB_IFROW {
    WCHAR wszName[MAX_INTERFACE_NAME_LEN];
    DWORD dwIndex;
    DWORD dwType;
    DWORD dwMtu;
    DWORD dwSpeed;
    DWORD dwPhysAddrLen;
    BYTE bPhysAddr[MAXLEN_PHYSADDR];
    DWORD dwAdminStatus;
    DWORD dwOperStatus;
    DWORD dwLastChange;
    DWORD dwInOctets;
    DWORD dwInUcastPkts;
    DWORD dwInNUcastPkts;
    DWORD dwInDiscards;
    DWORD dwInErrors;
    DWORD dwInUnknownProtos;
    DWORD dwOutOctets;
    DWORD dwOutUcastPkts;
    DWORD dwOutNUcastPkts;
    DWORD dwOutDiscards;
    DWORD dwOutErrors;
    DWORD dwOutQLen;
    DWORD dwDescrLen;
    BYTE bDescr[MAXLEN_IFDESCR];
};
static_assert(sizeof(MIB_IFROW) == 860 && offsetof(MIB_IFROW, dwIndex) == 512 && offsetof(MIB_IFROW, dwDescrLen) == 600);

struct MIB_IFTABLE {
    DWORD dwNumEntries;
    MIB_IFROW table[1];
};
static_assert(offsetof(MIB_IFTABLE, table) == 4);

struct MIB_IPADDRROW {
    DWORD dwAddr;
    IF_INDEX dwIndex;
    DWORD dwMask;
    DWORD dwBCastAddr;
    DWORD dwReasmSize;
    unsigned short unused1;
    unsigned short wType;
};
static_assert(sizeof(MIB_IPADDRROW) == 24);

struct MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[1];
};
static_assert(offsetof(MIB_IPADDRTABLE, table) == 4);

struct MIB_IPFORWARDROW {
    DWORD dwForwardDest;
    DWORD dwForwardMask;
    DWORD dwForwardPolicy;
    DWORD dwForwardNextHop;
    IF_INDEX dwForwardIfIndex;
    DWORD dwForwardType;
    DWORD dwForwardProto;
    DWORD dwForwardAge;
    DWORD dwForwardNextHopAS;
    DWORD dwForwardMetric1;
    DWORD dwForwardMetric2;
    DWORD dwForwardMetric3;
    DWORD dwForwardMetric4;
    DWORD dwForwardMetric5;
};
static_assert(sizeof(MIB_IPFORWARDROW) == 56);

struct MIB_IPFORWARDTABLE {
    DWORD dwNumEntries;
    MIB_IPFORWARDROW table[1];
};
static_assert(offsetof(MIB_IPFORWARDTABLE, table) == 4);

using PMIB_IFROW = MIB_IFROW*;
using PMIB_IFTABLE = MIB_IFTABLE*;
using PMIB_IPADDRTABLE = MIB_IPADDRTABLE*;
using PMIB_IPFORWARDTABLE = MIB_IPFORWARDTABLE*;

struct IP_ADDRESS_STRING {
    char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context;
};
static_assert(sizeof(IP_ADDR_STRING) == 48 && offsetof(IP_ADDR_STRING, IpMask) == 24);

struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING* CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
    int64_t LeaseObtained;
    int64_t LeaseExpires;
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;
static_assert(sizeof(IP_ADAPTER_INFO) == 704 && offsetof(IP_ADAPTER_INFO, Index) == 416 &&
              offsetof(IP_ADAPTER_INFO, Type) == 420 && offsetof(IP_ADAPTER_INFO, IpAddressList) == 440);

struct SOCKET_ADDRESS {
    prt::ws::sockaddr* lpSockaddr;
    INT iSockaddrLength;
};
static_assert(sizeof(SOCKET_ADDRESS) == 16);

struct IP_ADAPTER_UNICAST_ADDRESS {
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            DWORD Flags;
        } s;
    } u;
    IP_ADAPTER_UNICAST_ADDRESS* Next;
    SOCKET_ADDRESS Address;
    int PrefixOrigin;
    int SuffixOrigin;
    int DadState;
    ULONG ValidLifetime;
    ULONG PreferredLifetime;
    ULONG LeaseLifetime;
    UINT8 OnLinkPrefixLength;
};
using PIP_ADAPTER_UNICAST_ADDRESS = IP_ADAPTER_UNICAST_ADDRESS*;
static_assert(sizeof(IP_ADAPTER_UNICAST_ADDRESS) == 64 && offsetof(IP_ADAPTER_UNICAST_ADDRESS, OnLinkPrefixLength) == 56);

struct IP_ADAPTER_PREFIX {
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            DWORD Flags;
        } s;
    } u;
    IP_ADAPTER_PREFIX* Next;
    SOCKET_ADDRESS Address;
    ULONG PrefixLength;
};
using PIP_ADAPTER_PREFIX = IP_ADAPTER_PREFIX*;
static_assert(sizeof(IP_ADAPTER_PREFIX) == 40);

#define IpDadStatePreferred 4
#define IpPrefixOriginOther 0
#define IpSuffixOriginOther 0

struct IP_ADAPTER_ADDRESSES {
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            IF_INDEX IfIndex;
        } s;
    } u;
    IP_ADAPTER_ADDRESSES* Next;
    char* AdapterName;
    IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
    void* FirstAnycastAddress;
    void* FirstMulticastAddress;
    void* FirstDnsServerAddress;
    WCHAR* DnsSuffix;
    WCHAR* Description;
    WCHAR* FriendlyName;
    BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    ULONG PhysicalAddressLength;
    ULONG Flags;
    ULONG Mtu;
    IFTYPE IfType;
    int OperStatus;  // IfOperStatusUp 1, IfOperStatusDown 2
    IF_INDEX Ipv6IfIndex;
    ULONG ZoneIndices[16];
    IP_ADAPTER_PREFIX* FirstPrefix;
    ULONG64 TransmitLinkSpeed;
    ULONG64 ReceiveLinkSpeed;
    void* FirstWinsServerAddress;
    void* FirstGatewayAddress;
    ULONG Ipv4Metric;
    ULONG Ipv6Metric;
    ULONG64 Luid;
    SOCKET_ADDRESS Dhcpv4Server;
    UINT32 CompartmentId;
    GUID NetworkGuid;
    int ConnectionType;
    int TunnelType;
    SOCKET_ADDRESS Dhcpv6Server;
    BYTE Dhcpv6ClientDuid[MAX_DHCPV6_DUID_LENGTH];
    ULONG Dhcpv6ClientDuidLength;
    ULONG Dhcpv6Iaid;
    void* FirstDnsSuffix;
};
using PIP_ADAPTER_ADDRESSES = IP_ADAPTER_ADDRESSES*;
static_assert(sizeof(IP_ADAPTER_ADDRESSES) == 448 && offsetof(IP_ADAPTER_ADDRESSES, PhysicalAddress) == 80 &&
              offsetof(IP_ADAPTER_ADDRESSES, IfType) == 100 && offsetof(IP_ADAPTER_ADDRESSES, Ipv6IfIndex) == 108 &&
              offsetof(IP_ADAPTER_ADDRESSES, FirstPrefix) == 176 && offsetof(IP_ADAPTER_ADDRESSES, Luid) == 224 &&
              offsetof(IP_ADAPTER_ADDRESSES, Dhcpv6Server) == 280 && offsetof(IP_ADAPTER_ADDRESSES, FirstDnsSuffix) == 440);

PRT_EXTERN_C DWORD WINAPI GetNumberOfInterfaces(PDWORD pdwNumIf);
PRT_EXTERN_C DWORD WINAPI GetIfTable(PMIB_IFTABLE pIfTable, PULONG pdwSize, BOOL bOrder);
PRT_EXTERN_C DWORD WINAPI GetIpAddrTable(PMIB_IPADDRTABLE pIpAddrTable, PULONG pdwSize, BOOL bOrder);
PRT_EXTERN_C DWORD WINAPI GetIpForwardTable(PMIB_IPFORWARDTABLE pIpForwardTable, PULONG pdwSize, BOOL bOrder);
PRT_EXTERN_C DWORD WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer);
PRT_EXTERN_C ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                                               PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer);
PRT_EXTERN_C DWORD WINAPI GetBestInterfaceEx(prt::ws::sockaddr* pDestAddr, PDWORD pdwBestIfIndex);

// ---- SNMP extension agent ----

#define ASN_INTEGER 0x02
#define ASN_INTEGER32 ASN_INTEGER
#define ASN_OCTETSTRING 0x04
#define ASN_NULL 0x05
#define ASN_OBJECTIDENTIFIER 0x06
#define ASN_SEQUENCE 0x30
#define ASN_IPADDRESS 0x40
#define ASN_COUNTER32 0x41
#define ASN_GAUGE32 0x42
#define ASN_TIMETICKS 0x43
#define ASN_OPAQUE 0x44
#define ASN_COUNTER64 0x46
#define ASN_UNSIGNED32 0x47

#define SNMP_PDU_GET 0xA0
#define SNMP_PDU_GETNEXT 0xA1
#define SNMP_PDU_SET 0xA3

#define SNMP_ERRORSTATUS_NOERROR 0
#define SNMP_ERRORSTATUS_TOOBIG 1
#define SNMP_ERRORSTATUS_NOSUCHNAME 2
#define SNMP_ERRORSTATUS_BADVALUE 3
#define SNMP_ERRORSTATUS_READONLY 4
#define SNMP_ERRORSTATUS_GENERR 5

using AsnInteger32 = LONG;
using AsnUnsigned32 = ULONG;
using AsnCounter32 = ULONG;
using AsnGauge32 = ULONG;
using AsnTimeticks = ULONG;
using AsnCounter64 = ULARGE_INTEGER;

struct AsnOctetString {
    BYTE* stream;
    UINT length;
    BOOL dynamic;
};

struct AsnObjectIdentifier {
    UINT idLength;
    UINT* ids;
};

using AsnIPAddress = AsnOctetString;
using AsnOpaque = AsnOctetString;
using AsnSequence = AsnOctetString;
using AsnBits = AsnOctetString;
using AsnObjectName = AsnObjectIdentifier;

struct AsnAny {
    BYTE asnType;
    union {
        AsnInteger32 number;
        AsnUnsigned32 unsigned32;
        AsnCounter64 counter64;
        AsnOctetString string;
        AsnBits bits;
        AsnObjectIdentifier object;
        AsnSequence sequence;
        AsnIPAddress address;
        AsnCounter32 counter;
        AsnGauge32 gauge;
        AsnTimeticks ticks;
        AsnOpaque arbitrary;
    } asnValue;
};
using AsnObjectSyntax = AsnAny;

struct SnmpVarBind {
    AsnObjectName name;
    AsnObjectSyntax value;
};

struct SnmpVarBindList {
    SnmpVarBind* list;
    UINT len;
};

PRT_EXTERN_C BOOL WINAPI SnmpExtensionInit(DWORD dwUptimeReference, HANDLE* phSubagentTrapEvent,
                                           AsnObjectIdentifier* pFirstSupportedRegion);
PRT_EXTERN_C BOOL WINAPI SnmpExtensionInitEx(AsnObjectIdentifier* pNextSupportedRegion);
PRT_EXTERN_C BOOL WINAPI SnmpExtensionQuery(BYTE bPduType, SnmpVarBindList* pVarBindList, AsnInteger32* pErrorStatus,
                                            AsnInteger32* pErrorIndex);
PRT_EXTERN_C BOOL WINAPI SnmpExtensionTrap(AsnObjectIdentifier* pEnterprise, AsnInteger32* pGenericTrap,
                                           AsnInteger32* pSpecificTrap, AsnTimeticks* pTimeStamp,
                                           SnmpVarBindList* pVariableBindings);
