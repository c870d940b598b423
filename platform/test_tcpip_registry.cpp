/*
 * Writes TCP/IP settings to the registry and reads them back along the path a reader would take:
 * Bind lists device names, each name leads to a service key, and that key holds the adapter's
 * addresses. The first test supplies fixed adapters and compares exact bytes, terminators
 * included. The second fills the values from the running host, whose addresses cannot be known
 * beforehand, so it checks mainly their form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/tcpip_registry.h"

namespace {

// A value read the way the installer reads it: by key path and name.
int ReadValue(const std::string &path, const char *name, uint32_t *type_r, std::string *data_r) {
    RegistryKey key = kInvalidKey;
    if (!RegistryOpenKey(path.c_str(), &key)) return 0;
    char data[512];
    // Goes in as the capacity and is used afterwards as the number of bytes read, so zero bytes
    // inside the data survive.
    uint32_t size = sizeof data;
    int ok = RegistryQueryValue(key, name, type_r, data, &size);
    // Closed before the result is looked at, so a failed query does not keep the key open.
    RegistryCloseKey(key);
    if (ok) data_r->assign(data, size);
    return ok;
}

// Splits a list of zero-terminated strings and stops at the empty one that closes it: "a\0b\0\0"
// gives a and b. Each item must have its terminator, since the next start is computed from it.
std::vector<std::string> MultiItems(const std::string &data) {
    std::vector<std::string> items;
    size_t at = 0;
    while (at < data.size() && data[at] != '\0') {
        size_t end = data.find('\0', at);
        items.push_back(data.substr(at, end - at));
        at = end + 1;
    }
    return items;
}

const char *kParameters = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
const char *kLinkage = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage";

TEST(TcpipRegistry, HostDomainBindAndAddressesAreWrittenAsNtKeepsThem) {
    TcpipAdapter adapters[2] = {};
    snprintf(adapters[0].name, sizeof adapters[0].name, "eth0");
    snprintf(adapters[0].addresses[0], 16, "10.0.0.5");
    snprintf(adapters[0].addresses[1], 16, "10.0.0.6");
    adapters[0].addressCount = 2;
    snprintf(adapters[1].name, sizeof adapters[1].name, "wlan0");
    snprintf(adapters[1].addresses[0], 16, "192.168.1.2");
    adapters[1].addressCount = 1;
    ASSERT_TRUE(WriteTcpipRegistry("mail.example.com", adapters, 2));

    uint32_t type = 0;
    std::string data;
    ASSERT_TRUE(ReadValue(kParameters, "Hostname", &type, &data));
    EXPECT_EQ(type, kRegSz);
    // The explicit length is needed because a plain literal would end at the first zero: four
    // letters plus the terminator make 5.
    EXPECT_EQ(data, std::string("mail\0", 5));
    ASSERT_TRUE(ReadValue(kParameters, "Domain", &type, &data));
    EXPECT_EQ(data, std::string("example.com\0", 12));

    ASSERT_TRUE(ReadValue(kLinkage, "Bind", &type, &data));
    EXPECT_EQ(type, kRegMultiSz);
    // 12 + 1 bytes for the first name, 13 + 1 for the second and 1 to close the list make 28.
    EXPECT_EQ(data, std::string("\\Device\\eth0\0\\Device\\wlan0\0\0", 28));

    // The installer opens the services key plus the rest of the entry and "\Parameters\TCPIP".
    for (const auto &bound : MultiItems(data)) {
        // Only "\Device" is cut, so the adapter keeps its backslash and "\eth0" can be joined
        // straight to the services path.
        std::string adapter = bound.substr(std::string("\\Device").size());
        std::string addresses;
        ASSERT_TRUE(ReadValue("SYSTEM\\CurrentControlSet\\Services" + adapter + "\\Parameters\\TCPIP",
                              "IPAddress", &type, &addresses)) << adapter;
        EXPECT_EQ(type, kRegMultiSz);
        // The literal is split because "\010" would be read as one octal escape. 9 + 9 + 1 bytes
        // make 19.
        const std::string expected = adapter == "\\eth0" ? std::string("10.0.0.5\0" "10.0.0.6\0\0", 19)
                                                        : std::string("192.168.1.2\0\0", 13);
        EXPECT_EQ(addresses, expected) << adapter;
    }

    // A host without a domain leaves no stale Domain behind; no adapters bind nothing.
    ASSERT_TRUE(WriteTcpipRegistry("lonely", nullptr, 0));
    ASSERT_TRUE(ReadValue(kParameters, "Hostname", &type, &data));
    EXPECT_EQ(data, std::string("lonely\0", 7));
    EXPECT_FALSE(ReadValue(kParameters, "Domain", &type, &data));
    ASSERT_TRUE(ReadValue(kLinkage, "Bind", &type, &data));
    // Bind must still exist, as the read above demands, but hold no items.
    EXPECT_TRUE(MultiItems(data).empty());
}

TEST(TcpipRegistry, RefreshReflectsTheLiveHost) {
    ASSERT_TRUE(RefreshTcpipRegistry());
    char host[256];
    HostName(host, sizeof host);
    std::string label(host);
    // Without a dot find returns npos, and substr then keeps the whole name.
    label = label.substr(0, label.find('.'));
    uint32_t type = 0;
    std::string data;
    ASSERT_TRUE(ReadValue(kParameters, "Hostname", &type, &data));
    EXPECT_EQ(data, label + std::string(1, '\0'));

    ASSERT_TRUE(ReadValue(kLinkage, "Bind", &type, &data));
    // On a host with nothing bound the loop does not run and the test still passes.
    for (const auto &bound : MultiItems(data)) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        ASSERT_EQ(bound.rfind("\\Device\\", 0), 0u) << bound;
        std::string addresses;
        // Dropping 8 characters removes "\Device\" with its last backslash, which the path
        // supplies instead.
        ASSERT_TRUE(ReadValue("SYSTEM\\CurrentControlSet\\Services\\" + bound.substr(8) + "\\Parameters\\Tcpip",
                              "IPAddress", &type, &addresses));
        std::vector<std::string> items = MultiItems(addresses);
        ASSERT_FALSE(items.empty()) << bound;
        for (const auto &address : items) {
            uint32_t value = 0;
            EXPECT_TRUE(SocketParseDotted(address.c_str(), &value)) << address;
            EXPECT_NE(address.rfind("127.", 0), 0u) << "loopback listed: " << address;
        }
    }
}

}  // namespace
