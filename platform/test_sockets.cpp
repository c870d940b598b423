/*
 * Exercises the socket layer on real loopback sockets: start-up counting, streams, time-outs,
 * sending from a file, listeners, datagrams and address conversion. Stream tests mostly work on a
 * SocketPair, which connects both ends within one thread and closes what is still open when it
 * goes out of scope. A test that closes an end early must therefore set that member to
 * kInvalidSocket, or it would be closed twice. Where the layer offers no call, tests cast a Socket
 * to its file descriptor and use fcntl or setsockopt. Errors are checked in two steps, first the
 * return value and then SocketLastError.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/threads.h"

namespace {

SocketAddressV4 Loopback(uint16_t port) {
    SocketAddressV4 address{};
    address.family = kAddressFamilyInet;
    address.port = SocketHtons(port);
    address.address = SocketHtonl(0x7f000001);
    return address;
}

// A listener on a loopback port the system chose; its port in host order.
Socket StartListener(uint16_t *port_r) {
    Socket listener = SocketCreate(kSocketStream);
    // Port 0 lets the system pick a free one. SocketGetName then overwrites the address with the
    // port really bound, so it has to come after the bind.
    SocketAddressV4 address = Loopback(0);
    if (listener == kInvalidSocket || SocketBind(listener, &address) != 0 ||
        SocketListen(listener, 5) != 0 || SocketGetName(listener, &address) != 0)
        return kInvalidSocket;
    *port_r = SocketNtohs(address.port);
    return listener;
}

// A connected pair: client and the server's accepted end.
struct SocketPair {
    Socket listener = kInvalidSocket, client = kInvalidSocket, server = kInvalidSocket;
    uint16_t port = 0;
    // Returns 1 only when both ends are connected. After a failure the members opened so far stay
    // set, and the destructor closes them.
    int Open() {
        listener = StartListener(&port);
        if (listener == kInvalidSocket) return 0;
        client = SocketCreate(kSocketStream);
        SocketAddressV4 address = Loopback(port);
        // The connection completes in the listener's backlog before anyone accepts it, which is
        // why one thread can connect first and accept afterwards.
        if (SocketConnect(client, &address) != 0) return 0;
        SocketAddressV4 peer{};
        server = SocketAccept(listener, &peer);
        return server != kInvalidSocket && peer.address == SocketHtonl(0x7f000001);
    }
    ~SocketPair() {
        for (Socket s : {listener, client, server})
            if (s != kInvalidSocket) SocketClose(s);
    }
};

// A socket without this flag would stay open in programs that the process starts.
int IsCloseOnExec(Socket s) { return (fcntl((int)s, F_GETFD) & FD_CLOEXEC) != 0; }

}  // namespace

TEST(Sockets, StartupChecksTheVersionAndCleanupCounts) {
    // A refused version must not count as a start-up. The two successful calls after it allow
    // exactly two clean-ups, and the third one fails.
    EXPECT_EQ(SocketStartup(0x0000), (int)kWsaVerNotSupported);
    ASSERT_EQ(SocketStartup(0x0101), 0);
    ASSERT_EQ(SocketStartup(0x0202), 0);
    EXPECT_EQ(SocketCleanup(), 0);
    EXPECT_EQ(SocketCleanup(), 0);
    EXPECT_EQ(SocketCleanup(), kSocketError);
    EXPECT_EQ(SocketLastError(), kWsaNotInitialised);
}

TEST(Sockets, TcpRoundTripOnLoopback) {
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    EXPECT_NE(pair.port, 0);
    EXPECT_TRUE(IsCloseOnExec(pair.listener));
    EXPECT_TRUE(IsCloseOnExec(pair.client));
    EXPECT_TRUE(IsCloseOnExec(pair.server));

    const char greeting[] = "* OK ready\r\n";
    EXPECT_EQ(SocketSend(pair.server, greeting, (int)strlen(greeting), 0), (int)strlen(greeting));
    char buffer[64] = {};
    int received = 0;
    // A stream may deliver the greeting in pieces, so read until all of it is there. The buffer's
    // last byte is never offered and stays zero, which terminates the text for the comparison.
    while (received < (int)strlen(greeting)) {
        int n = SocketRecv(pair.client, buffer + received, (int)sizeof buffer - 1 - received, 0);
        ASSERT_GT(n, 0);
        received += n;
    }
    EXPECT_STREQ(buffer, greeting);

    SocketClose(pair.client);
    pair.client = kInvalidSocket;
    EXPECT_EQ(SocketRecv(pair.server, buffer, sizeof buffer, 0), 0);  // orderly close
}

TEST(Sockets, SendToAClosedPeerFailsWithoutSignal) {
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    SocketClose(pair.client);
    pair.client = kInvalidSocket;
    // The first send may still be queued; the peer's reset makes a later one fail.
    char block[4096] = {};
    int result = 0;
    // Tries for about one second, 200 attempts with pauses of 5 ms. The process surviving the loop
    // is itself part of the test, as SIGPIPE would end it.
    for (int attempt = 0; attempt < 200 && result != kSocketError; attempt++) {
        result = SocketSend(pair.server, block, sizeof block, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(result, kSocketError);
    EXPECT_TRUE(SocketLastError() == kWsaEConnReset || SocketLastError() == kWsaEConnAborted)
        << SocketLastError();
}

TEST(Sockets, WaitReadableTimesOutAndSeesData) {
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    auto start = std::chrono::steady_clock::now();
    // The wait is given as seconds and microseconds, so this is 200 ms; the check allows 10 ms
    // less.
    EXPECT_EQ(SocketWaitReadable(pair.server, 0, 200000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));

    setenv("ORVEX_TIME_SCALE", "20", 1);
    start = std::chrono::steady_clock::now();
    // Four seconds divided by the scale of 20 are 200 ms. If the scale were ignored, the wait
    // would break the upper limit of 3000 ms below.
    EXPECT_EQ(SocketWaitReadable(pair.server, 4, 0), 0);  // 200 ms scaled
    auto elapsed = std::chrono::steady_clock::now() - start;
    unsetenv("ORVEX_TIME_SCALE");
    EXPECT_GE(elapsed, std::chrono::milliseconds(190));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));

    ASSERT_EQ(SocketSend(pair.client, "x", 1, 0), 1);
    EXPECT_EQ(SocketWaitReadable(pair.server, 5, 0), 1);
    // A peer that went away also counts as readable; recv then sees the close.
    char byte;
    // The byte has to be taken out first, or the next wait could succeed because of it and not
    // because of the close.
    EXPECT_EQ(SocketRecv(pair.server, &byte, 1, 0), 1);
    SocketClose(pair.client);
    pair.client = kInvalidSocket;
    EXPECT_EQ(SocketWaitReadable(pair.server, 5, 0), 1);
    EXPECT_EQ(SocketRecv(pair.server, &byte, 1, 0), 0);
}

TEST(Sockets, ReceiveTimeoutReportsTimedOut) {
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    // The first time-out, in milliseconds, is for receiving and the second for sending.
    ASSERT_EQ(SocketSetTimeouts(pair.server, 100, 0), 0);
    char byte;
    EXPECT_EQ(SocketRecv(pair.server, &byte, 1, 0), kSocketError);
    EXPECT_EQ(SocketLastError(), kWsaETimedOut);
}

TEST(Sockets, SendTimeoutFailsABlockingSendEvenAfterAPart) {
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    ASSERT_EQ(SocketSetTimeouts(pair.server, 0, 200), 0);
    // Far more than the socket buffers of both ends hold; the client never reads.
    const int size = 64 << 20;
    std::unique_ptr<char[]> data(new char[size]());
    auto start = std::chrono::steady_clock::now();
    // Part of the 64 MiB was queued before the time-out, yet the call reports an error and not the
    // count sent so far.
    EXPECT_EQ(SocketSend(pair.server, data.get(), size, 0), kSocketError);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(SocketLastError(), kWsaETimedOut);
    EXPECT_GE(elapsed, std::chrono::milliseconds(190));
    // One wait of the time-out, not a fresh one for the rest after each part.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));

    // A non-blocking socket reports the part it queued.
    SocketPair other;
    // A fresh pair is needed because the first one's buffers are still full.
    ASSERT_TRUE(other.Open());
    fcntl((int)other.server, F_SETFL, fcntl((int)other.server, F_GETFL) | O_NONBLOCK);
    int sent = SocketSend(other.server, data.get(), size, 0);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, size);
}

namespace {

// An unnamed temporary file of size bytes, byte i being i * 7 mod 251; -1 when it could not be made.
int PatternFile(size_t size) {
    char path[] = "/tmp/orvex-sendfile-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    // The name goes at once; the file itself lives until its descriptor is closed, so no test has
    // to delete it.
    unlink(path);
    std::unique_ptr<char[]> bytes(new char[size]);
    // The pattern repeats every 251 bytes, which does not divide a block size, so data taken from
    // the wrong block shows up. Byte 0 is 0, for instance, while byte 4096 is 28672 mod 251 = 58.
    for (size_t i = 0; i < size; i++) bytes[i] = (char)(i * 7 % 251);
    if (write(fd, bytes.get(), size) != (ssize_t)size) {
        close(fd);
        return -1;
    }
    return fd;
}

// Receives exactly count bytes, or fewer when the peer closes.
std::string ReceiveCount(Socket s, size_t count) {
    std::string got;
    char buffer[65536];
    while (got.size() < count) {
        // Never asks for more than is still missing, so bytes beyond count stay in the socket.
        int n = SocketRecv(s, buffer, (int)std::min(sizeof buffer, count - got.size()), 0);
        if (n <= 0) break;
        got.append(buffer, (size_t)n);
    }
    return got;
}

}  // namespace

TEST(Sockets, SendFileRangeSendsTheBytesOfTheFileAndStopsAtItsEnd) {
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    const size_t size = 3 << 20;
    int fd = PatternFile(size);
    ASSERT_GE(fd, 0);
    // Puts the file position somewhere no case uses, so that the check at the end can tell whether
    // a send moved it.
    ASSERT_EQ(lseek(fd, 12345, SEEK_SET), 12345);
    struct Case {
        // For the range that begins 10 bytes before the end, 100 bytes are asked for and 10 are
        // sent; one that begins past the end sends 0, which is not an error.
        int64_t offset, length, expected;
    } cases[] = {
        {0, 1, 1},
        {1, 0, 0},
        {4093, 2 << 20, 2 << 20},          // larger than the socket buffers hold at once
        {(int64_t)size - 10, 100, 10},     // the file ends first
        {(int64_t)size + 5, 100, 0},
    };
    for (const Case &c : cases) {
        std::string got;
        // The longest range does not fit in the socket buffers, so something must read while the
        // send runs. With an expected count of 0 the reader returns without touching the socket.
        std::thread reader([&] { got = ReceiveCount(pair.client, (size_t)c.expected); });
        EXPECT_EQ(SocketSendFileRange(pair.server, fd, c.offset, c.length), c.expected) << c.offset;
        reader.join();
        ASSERT_EQ(got.size(), (size_t)c.expected) << c.offset;
        // Recomputes the pattern from the file offset, not from the start of the range: for offset
        // 4093 the first byte must be 28651 mod 251 = 37.
        for (size_t i = 0; i < got.size(); i++)
            if (got[i] != (char)((c.offset + (int64_t)i) * 7 % 251)) FAIL() << c.offset << " at " << i;
    }
    // The file's own position stays where it was.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 12345);
    // A negative offset is refused as an invalid argument and not treated as an empty range.
    EXPECT_EQ(SocketSendFileRange(pair.server, fd, -1, 5), kSocketError);
    EXPECT_EQ(SocketLastError(), kWsaEInval);
    close(fd);
}

TEST(Sockets, SendFileRangeTimesOutOnceWhenThePeerNeverReads) {
    int fd = PatternFile(64 << 20);
    ASSERT_GE(fd, 0);
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    // A small receive window opens a little at a time, which would let each
    // piece of the file wait out a time-out of its own.
    int window = 32 * 1024;
    ASSERT_EQ(setsockopt((int)pair.client, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
    ASSERT_EQ(SocketSetTimeouts(pair.server, 0, 500), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SocketSendFileRange(pair.server, fd, 0, 64 << 20), kSocketError);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(SocketLastError(), kWsaETimedOut);
    EXPECT_GE(elapsed, std::chrono::milliseconds(490));
    // A second wait of 500 ms would reach this limit, so passing means that the time-out ran once
    // for the whole call.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    // The socket is left blocking as it was.
    EXPECT_EQ(fcntl((int)pair.server, F_GETFL) & O_NONBLOCK, 0);

    SocketPair other;
    ASSERT_TRUE(other.Open());
    fcntl((int)other.server, F_SETFL, fcntl((int)other.server, F_GETFL) | O_NONBLOCK);
    // With no waiting allowed, the call returns the part that fitted and leaves the rest to the
    // caller.
    int64_t sent = SocketSendFileRange(other.server, fd, 0, 64 << 20);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 64 << 20);
    // To a peer that went away: a failure, not a signal.
    SocketClose(pair.client);
    pair.client = kInvalidSocket;
    int64_t result = 0;
    // The failure need not come with the first call, so repeat until it does.
    for (int i = 0; i < 50 && result != kSocketError; i++) result = SocketSendFileRange(pair.server, fd, 0, 1 << 20);
    EXPECT_EQ(result, kSocketError);
    close(fd);
}

// A peer that closed without leaving anything unread answers the next send
// with a reset, after which the socket fails with a broken pipe: the file
// range must fail then as a send does, not raise SIGPIPE on the process.
TEST(Sockets, SendFileRangeToAClosedPeerFailsWithoutASignal) {
    int fd = PatternFile(1 << 20);
    ASSERT_GE(fd, 0);
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    SocketClose(pair.client);
    pair.client = kInvalidSocket;
    // This send succeeds because the local end only queues the byte; it is the peer's answer to it
    // that breaks the connection.
    EXPECT_EQ(SocketSend(pair.server, "x", 1, 0), 1);
    SleepMs(50);  // the reset comes back
    int64_t result = 0;
    for (int i = 0; i < 5 && result != kSocketError; i++) result = SocketSendFileRange(pair.server, fd, 0, 4096);
    EXPECT_EQ(result, kSocketError);
    close(fd);
}

TEST(Sockets, ListenerRebindsAtOnceButTwoListenersConflict) {
    uint16_t port = 0;
    {
        // The inner scope ends the pair, and with it the old listener, before the port is bound
        // again.
        SocketPair pair;
        ASSERT_TRUE(pair.Open());
        port = pair.port;
        // The server side closing first leaves its end in TIME_WAIT, as on a restart.
        SocketClose(pair.server);
        pair.server = kInvalidSocket;
        char byte;
        // Waits for the server's close to arrive before the client closes too, so that the server
        // side is the one that closed first.
        SocketRecv(pair.client, &byte, 1, 0);
    }
    Socket again = SocketCreate(kSocketStream);
    SocketAddressV4 address = Loopback(port);
    EXPECT_EQ(SocketBind(again, &address), 0);
    EXPECT_EQ(SocketListen(again, 5), 0);

    Socket rival = SocketCreate(kSocketStream);
    // The reuse allowed above covers only leftovers of old connections; a port with a live
    // listener must still be refused.
    EXPECT_EQ(SocketBind(rival, &address), kSocketError);
    EXPECT_EQ(SocketLastError(), kWsaEAddrInUse);
    SocketClose(rival);
    SocketClose(again);
}

namespace {

struct BlockedAccept {
    // Shared by the test and the accepting thread, so it has to live until the thread has set
    // done.
    Socket listener;
    std::atomic<Socket> accepted{0};
    Event *done;
};

uint32_t AcceptOnce(void *argument) {
    BlockedAccept *state = (BlockedAccept *)argument;
    // The result is stored before the event is set, so whoever wakes from the wait sees it.
    state->accepted = SocketAccept(state->listener, nullptr);
    EventSet(state->done);
    return 0;
}

}  // namespace

TEST(Sockets, ClosingAListenerEndsABlockedAccept) {
    uint16_t port = 0;
    // Left behind on failure: the accepting thread may still be using it.
    BlockedAccept *state = new BlockedAccept;
    state->listener = StartListener(&port);
    ASSERT_NE(state->listener, kInvalidSocket);
    state->done = EventCreate(1, 0);
    ASSERT_EQ(ThreadStart(AcceptOnce, state, nullptr), 1);
    // Gives the thread time to get into the accept; the test is about a close that finds it
    // already blocked there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(SocketClose(state->listener), 0);
    // A blocked accept that the close did not wake shows up here as a time-out after three
    // seconds, not as a test that hangs.
    ASSERT_EQ(EventWait(state->done, 3000), kWaitObject0);
    EXPECT_EQ(state->accepted.load(), kInvalidSocket);
    EventClose(state->done);
    delete state;
}

TEST(Sockets, ConnectToAClosedPortIsRefused) {
    uint16_t port = 0;
    // Opening a listener and closing it again yields a port number on which nothing listens.
    Socket listener = StartListener(&port);
    ASSERT_NE(listener, kInvalidSocket);
    SocketClose(listener);
    Socket client = SocketCreate(kSocketStream);
    SocketAddressV4 address = Loopback(port);
    EXPECT_EQ(SocketConnect(client, &address), kSocketError);
    EXPECT_EQ(SocketLastError(), kWsaEConnRefused);
    SocketClose(client);
}

TEST(Sockets, UdpSendToAndReceiveFrom) {
    Socket receiver = SocketCreate(kSocketDatagram);
    Socket sender = SocketCreate(kSocketDatagram);
    ASSERT_NE(receiver, kInvalidSocket);
    SocketAddressV4 address = Loopback(0);
    ASSERT_EQ(SocketBind(receiver, &address), 0);
    ASSERT_EQ(SocketGetName(receiver, &address), 0);
    SocketAddressV4 senderAddress = Loopback(0);
    // The sender is bound as well, so that its port is known and can be compared with the one the
    // receiver reports.
    ASSERT_EQ(SocketBind(sender, &senderAddress), 0);
    ASSERT_EQ(SocketGetName(sender, &senderAddress), 0);

    const char line[] = "<14>IMAPHOST: started";
    ASSERT_EQ(SocketSendTo(sender, line, (int)strlen(line), 0, &address), (int)strlen(line));
    // Waiting first keeps a lost datagram from blocking the receive for good.
    ASSERT_EQ(SocketWaitReadable(receiver, 5, 0), 1);
    char buffer[64] = {};
    SocketAddressV4 from{};
    EXPECT_EQ(SocketRecvFrom(receiver, buffer, sizeof buffer, 0, &from), (int)strlen(line));
    EXPECT_STREQ(buffer, line);
    EXPECT_EQ(from.family, kAddressFamilyInet);
    EXPECT_EQ(from.port, senderAddress.port);

    // A datagram longer than the buffer fails as too long, its start kept.
    ASSERT_EQ(SocketSendTo(sender, line, (int)strlen(line), 0, &address), (int)strlen(line));
    char small[4];
    // The text has 21 bytes and the buffer 4. The call reports an error though the buffer was
    // filled, and the sender's address may be left out.
    EXPECT_EQ(SocketRecvFrom(receiver, small, sizeof small, 0, nullptr), kSocketError);
    EXPECT_EQ(SocketLastError(), kWsaEMsgSize);
    EXPECT_EQ(memcmp(small, "<14>", 4), 0);
    SocketClose(sender);
    SocketClose(receiver);
}

TEST(Sockets, DottedAddressesAndNames) {
    struct DottedCase {
        const char *text;
        int valid;
        uint32_t hostOrder;
    };
    const DottedCase cases[] = {
        {"127.0.0.1", 1, 0x7f000001},  {"10.1.2.3", 1, 0x0a010203},
        {"255.255.255.255", 1, 0xffffffff}, {"0.0.0.0", 1, 0},
        {"256.1.1.1", 0, 0},           {"1.2.3", 0, 0},
        {"1.2.3.4.5", 0, 0},           {"mail.example", 0, 0},
        {"", 0, 0},
    };
    for (const DottedCase &c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(SocketParseDotted(c.text, &address), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(SocketNtohl(address), c.hostOrder) << c.text;
        char text[16];
        EXPECT_EQ(SocketFormatDotted(address, text, sizeof text), strlen(c.text));
        EXPECT_STREQ(text, c.text);
    }
    char cut[6];
    // Six bytes leave room for five characters and the zero. The result is the length written, 5,
    // and not the 9 that the whole address needs.
    EXPECT_EQ(SocketFormatDotted(SocketHtonl(0x7f000001), cut, sizeof cut), 5u);
    EXPECT_STREQ(cut, "127.0");

    uint32_t address = 0;
    EXPECT_EQ(SocketResolveV4("127.0.0.1", &address), 1);
    EXPECT_EQ(SocketNtohl(address), 0x7f000001u);
    EXPECT_EQ(SocketResolveV4("localhost", &address), 1);
    EXPECT_EQ(SocketNtohl(address) >> 24, 127u);
    // The top-level name "invalid" is reserved and never resolves.
    EXPECT_EQ(SocketResolveV4("no-such-host.invalid", &address), 0);
    EXPECT_NE(SocketLastError(), 0u);

    char name[256];
    EXPECT_EQ(SocketHostName(name, sizeof name), 0);
    EXPECT_GT(strlen(name), 0u);
    char tiny[1];
    // One byte holds only the terminating zero, so a name that does not fit is an error here and
    // is not cut short as an address is.
    EXPECT_EQ(SocketHostName(tiny, sizeof tiny), kSocketError);
    EXPECT_EQ(SocketLastError(), kWsaEFault);
    EXPECT_EQ(SocketHtons(0x1234), SocketNtohs(0x1234));
    uint16_t wire = SocketHtons(0x1234);
    uint8_t firstByte;
    memcpy(&firstByte, &wire, 1);
    EXPECT_EQ(firstByte, 0x12);  // network order puts the high byte first
}
