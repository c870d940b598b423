// The TCP/IP keys of the registry as NT keeps them, filled from the live
// machine: "SYSTEM\CurrentControlSet\Services\Tcpip\Parameters" (Hostname,
// Domain), "...\Tcpip\Linkage" (Bind: "\Device\<adapter>" per adapter) and
// each adapter's "SYSTEM\CurrentControlSet\Services\<adapter>\Parameters\Tcpip"
// (IPAddress). Adapters are the interfaces with an IPv4 address, loopback left out.
#pragma once
#include <cstddef>
#include <string_view>

// Rewrites the keys from the host name and the interfaces. Returns 1, 0 when
// a key could not be written.
int RefreshTcpipRegistry();

// One adapter of the machine, for tests and for writing the keys.
struct TcpipAdapter {
    char name[64];
    char addresses[8][16];  // dotted IPv4 addresses
    size_t addressCount;
};
// Writes the keys from a host name (the part before the first dot is the
// Hostname, the rest the Domain; no Domain value when there is none) and
// the adapters given. Returns 1, 0 when a key could not be written.
int WriteTcpipRegistry(const char *hostName, const TcpipAdapter *adapters, size_t count);

// Calls each with the IPAddress list (REG_MULTI_SZ bytes as stored) of every
// adapter the Linkage's Bind names, in order. A Bind list longer than
// bindRoom bytes, or an adapter list longer than listRoom, is passed over, as
// a reader with buffers of those sizes would.
void ForEachTcpipAddressList(size_t bindRoom, size_t listRoom,
                             void (*each)(std::string_view list, void *context), void *context);
