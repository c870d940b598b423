/*
 * Writes the machine's TCP/IP setup into the registry where NT programs look for it, and reads the
 * address lists back. RefreshTcpipRegistry gathers the host name, the resolver's domain and the
 * running IPv4 interfaces, then hands them to WriteTcpipRegistry, which fills the Parameters,
 * Linkage and per-adapter keys. ForEachTcpipAddressList goes the other way, following the Bind
 * list to each adapter's key and passing its addresses to a callback. The two directions share
 * only the registry, so the reader sees what was last written there.
 */
#include "platform/tcpip_registry.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr const char *kParametersKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr const char *kLinkageKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage";

int SetText(RegistryKey key, const char *name, std::string_view text) {
    std::string data(text);
    // The size counts the closing NUL, so "web" is stored as 4 bytes.
    return RegistrySetValue(key, name, kRegSz, data.c_str(), (uint32_t)data.size() + 1);
}

// A multi-string: each item with its NUL, then one more; an empty list is one NUL.
int SetMulti(RegistryKey key, const char *name, const std::vector<std::string> &items) {
    std::string data;
    for (const std::string &item : items) {
        data += item;
        data.push_back('\0');
    }
    // The items "a" and "b" come out as 5 bytes: a, NUL, b, NUL, NUL.
    data.push_back('\0');
    if (items.empty()) data.resize(1);
    return RegistrySetValue(key, name, kRegMultiSz, data.data(), (uint32_t)data.size());
}

// Closes the key whether or not write succeeded. The callback is a plain function pointer, so the
// lambdas passed here capture nothing and get their data through context, which must stay alive
// for the length of the call.
int WriteKey(const char *path, int (*write)(RegistryKey, const void *), const void *context) {
    RegistryKey key = kInvalidKey;
    if (!RegistryCreateKey(path, &key, nullptr)) return 0;
    int ok = write(key, context);
    RegistryCloseKey(key);
    return ok;
}

// The DNS domain the resolver is configured with: its "domain" line, else the first "search" entry.
std::string ResolverDomain() {
    std::string text;
    if (ReadWholeFile("/etc/resolv.conf", 64 * 1024, &text, nullptr) != 1) return "";
    std::string search;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        for (const char *word : {"domain", "search"}) {
            size_t length = strlen(word);
            // The length test comes first so that line[length] exists; the blank test then keeps a
            // longer word such as "domainname" from matching.
            if (line.size() <= length || line.substr(0, length) != word ||
                (line[length] != ' ' && line[length] != '\t'))
                continue;
            std::string_view value = line.substr(length);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            value = value.substr(0, value.find_first_of(" \t\r"));
            if (value.empty() || value == ".") continue;
            // A "domain" line wins at once, even after a "search" line; a "search" entry is only
            // remembered until the whole text has been read.
            if (word[0] == 'd') return std::string(value);
            if (search.empty()) search = std::string(value);
        }
    }
    return search;
}

}  // namespace

int WriteTcpipRegistry(const char *hostName, const TcpipAdapter *adapters, size_t count) {
    struct Names {
        std::string host, domain;
    } names;
    std::string_view full = hostName ? hostName : "";
    // The name is split at its first dot: "web.example.org" gives host "web" and domain
    // "example.org". Without a dot the whole name is the host and the domain stays empty, which
    // removes any Domain value left from an earlier call.
    size_t dot = full.find('.');
    names.host = std::string(full.substr(0, dot));
    if (dot != std::string_view::npos) names.domain = std::string(full.substr(dot + 1));

    int ok = WriteKey(kParametersKey, [](RegistryKey key, const void *context) {
        const Names *given = (const Names *)context;
        int written = SetText(key, "Hostname", given->host);
        if (!given->domain.empty())
            written &= SetText(key, "Domain", given->domain);
        else
            RegistryDeleteValue(key, "Domain");
        return written;
    }, &names);

    std::vector<std::string> bind;
    for (size_t i = 0; i < count; i++) bind.push_back(std::string("\\Device\\") + adapters[i].name);
    // With &= the call is made even when an earlier key failed, so one failure does not keep the
    // other keys from being written; it only shows in the result.
    ok &= WriteKey(kLinkageKey, [](RegistryKey key, const void *context) {
        return SetMulti(key, "Bind", *(const std::vector<std::string> *)context);
    }, &bind);

    for (size_t i = 0; i < count; i++) {
        char path[kMaxKeyPath + 1];
        FormatTextCut(path, sizeof path, "SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters\\Tcpip",
                      adapters[i].name);
        std::vector<std::string> addresses;
        // Addresses past the eighth are left out, the same limit RefreshTcpipRegistry keeps when
        // it fills an adapter.
        for (size_t a = 0; a < adapters[i].addressCount && a < 8; a++) addresses.push_back(adapters[i].addresses[a]);
        ok &= WriteKey(path, [](RegistryKey key, const void *context) {
            return SetMulti(key, "IPAddress", *(const std::vector<std::string> *)context);
        }, &addresses);
    }
    return ok;
}

// If the interfaces cannot be listed, an empty Bind list is still written. Keys of adapters that
// have gone are not deleted here, but they drop out of Bind, so ForEachTcpipAddressList no longer
// visits them.
int RefreshTcpipRegistry() {
    char host[256];
    HostName(host, sizeof host);
    std::string name = host;
    // A host name that already has a dot is taken as complete; otherwise "web" with resolver
    // domain "example.org" becomes "web.example.org", which WriteTcpipRegistry splits again.
    if (!name.empty() && name.find('.') == std::string::npos) {
        std::string domain = ResolverDomain();
        if (!domain.empty()) name += "." + domain;
    }

    std::vector<TcpipAdapter> adapters;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (struct ifaddrs *each = list; each; each = each->ifa_next) {
            // getifaddrs may list an interface with no address, so the pointer is tested before
            // the family is read.
            if (!each->ifa_addr || each->ifa_addr->sa_family != AF_INET || !each->ifa_name) continue;
            if ((each->ifa_flags & IFF_LOOPBACK) || !(each->ifa_flags & IFF_UP)) continue;
            // Key names cannot hold a backslash; no interface name does, but be sure.
            if (strchr(each->ifa_name, '\\')) continue;
            TcpipAdapter *adapter = nullptr;
            // getifaddrs gives one entry per address, so an interface with two addresses turns up
            // twice and must be gathered under one adapter. The pointer is looked up anew for each
            // entry because push_back may move the elements.
            for (TcpipAdapter &known : adapters)
                if (strcmp(known.name, each->ifa_name) == 0) adapter = &known;
            if (!adapter) {
                adapters.push_back(TcpipAdapter{});
                adapter = &adapters.back();
                CopyTextCut(adapter->name, sizeof adapter->name, each->ifa_name);
            }
            if (adapter->addressCount >= 8) continue;
            const struct sockaddr_in *address = (const struct sockaddr_in *)each->ifa_addr;
            inet_ntop(AF_INET, &address->sin_addr, adapter->addresses[adapter->addressCount],
                      sizeof adapter->addresses[0]);
            adapter->addressCount++;
        }
        freeifaddrs(list);
    }
    return WriteTcpipRegistry(name.c_str(), adapters.data(), adapters.size());
}

void ForEachTcpipAddressList(size_t bindRoom, size_t listRoom,
                             void (*each)(std::string_view list, void *context), void *context) {
    RegistryKey linkage;
    if (!RegistryOpenKey("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage", &linkage)) return;
    std::vector<char> bind(bindRoom), list(listRoom);
    uint32_t type = 0, length = (uint32_t)bind.size();
    int read = RegistryQueryValue(linkage, "Bind", &type, bind.data(), &length) && type == kRegMultiSz;
    RegistryCloseKey(linkage);
    if (!read) return;
    // A length beyond the buffer is treated as an empty list, so the view never reaches past bind.
    std::string_view rest(bind.data(), length <= bind.size() ? length : 0);
    while (!rest.empty()) {
        size_t nul = rest.find('\0');
        std::string_view entry = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
        // The empty entry made by the list's closing NUL fails this test too and is skipped.
        if (!StartsWithNoCase(entry, "\\Device")) continue;
        // Only the 7 characters of "\Device" go; the next backslash stays and joins the path, so
        // "\Device\eth0" leads to "Services\eth0\Parameters\TCPIP".
        entry.remove_prefix(7);
        char path[kMaxKeyPath + 1];
        FormatTextCut(path, sizeof path, "SYSTEM\\CurrentControlSet\\Services%.*s\\Parameters\\TCPIP",
                      (int)entry.size(), entry.data());
        RegistryKey adapter;
        if (!RegistryOpenKey(path, &adapter)) continue;
        // The query changes this length, so it is set back to the full buffer size for each
        // adapter. The buffer itself is reused: the view given to the callback, NULs included,
        // holds good only during that call, and text to be kept must be copied.
        uint32_t listLength = (uint32_t)list.size();
        if (RegistryQueryValue(adapter, "IPAddress", &type, list.data(), &listLength) && type == kRegMultiSz &&
            listLength <= list.size())
            each(std::string_view(list.data(), listLength), context);
        RegistryCloseKey(adapter);
    }
}
