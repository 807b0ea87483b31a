// The simulated network camera reads every datagram by its format: written
// here byte by byte (not with the library's codec, so one mistake cannot
// pass both sides), sent from a host socket on loopback, and each refusal
// checked: discovery only in its 30-byte form, commands by the form their
// parameter selects, and the stream's start packet, session id and requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/net/net_camera.h"
#include "sim/net/net_sim_faults.h"

namespace pharnox::sim::net {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCamera = 0x7F000002;
constexpr uint8_t kSid = 7;
constexpr int32_t kRefused = int32_t(0x80070057);

void put32(Bytes& d, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        d[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t get32(const Bytes& d, size_t at)
{
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// length bytes: "QJ", session, type, the rest zero.
Bytes header(uint8_t sid, uint8_t type, size_t length)
{
    Bytes d(length, 0);
    d[0] = 'Q';
    d[1] = 'J';
    d[2] = sid;
    d[3] = type;
    return d;
}

// A command or query: header, seq, para, then zeros to length.
Bytes ctl(uint8_t type, uint32_t seq, uint32_t para, size_t length)
{
    Bytes d = header(kSid, type, length);
    put32(d, 4, seq);
    put32(d, 8, para);
    return d;
}

sockaddr_in endpoint(uint32_t addr, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addr);
    a.sin_port = htons(port);
    return a;
}

class NetCameraFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A discovery port of this process's own, held by a placeholder
        // socket as every camera binds it shared.
        hold_ = udp(INADDR_ANY, 0, true);
        ASSERT_GE(hold_, 0);
        discovery_ = localPort(hold_);
        host_ = udp(INADDR_LOOPBACK, 0, false);
        ASSERT_GE(host_, 0);
        NetProfile p = profileByName("full");
        p.flags |= 1ull << 4;   // mono
        camera_ = std::make_unique<NetCamera>(p, kCamera, discovery_);
        ASSERT_TRUE(camera_->ok());
        takeNetSimFaults();
    }
    void TearDown() override
    {
        camera_.reset();
        ::close(host_);
        ::close(hold_);
        takeNetSimFaults();
    }

    static int udp(uint32_t addr, uint16_t port, bool reuse)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (reuse)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = endpoint(addr, port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static uint16_t localPort(int fd)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    void sendTo(uint16_t port, const Bytes& d)
    {
        const sockaddr_in to = endpoint(kCamera, port);
        ASSERT_EQ(::sendto(host_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(d.size()));
    }
    // The next datagram for the host (empty after 5 s).
    Bytes receive()
    {
        pollfd p{host_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return {};
        Bytes d(2000);
        const ssize_t n = ::recv(host_, d.data(), d.size(), 0);
        d.resize(n > 0 ? size_t(n) : 0);
        return d;
    }
    // Sends a command and reads its answer: 'R' (taken) or 'r' with its
    // status.
    Bytes exchange(const Bytes& d)
    {
        sendTo(camera_->ctlport(), d);
        return receive();
    }
    void openSession()
    {
        const Bytes answer = exchange(header(kSid, 'O', 30));
        ASSERT_EQ(answer.size(), 30u);
        ASSERT_EQ(answer[3], 'O');
        ASSERT_EQ(answer[4], 0);
        ASSERT_EQ(camera_->session(), kSid);
    }

    int hold_ = -1;
    int host_ = -1;
    uint16_t discovery_ = 0;
    std::unique_ptr<NetCamera> camera_;
};

TEST_F(NetCameraFormat, DiscoveryIsAnsweredOnlyInItsThirtyByteForm)
{
    Bytes zeroAt10 = header(0, 'B', 30);
    zeroAt10[10] = 1;
    const std::initializer_list<Bytes> refused = {
        header(0, 'B', 4),    // unpadded
        header(0, 'B', 29),
        header(0, 'B', 31),
        zeroAt10,             // a byte in the padding
        header(3, 'B', 30),   // a session id
    };
    for (const Bytes& d : refused)
        sendTo(discovery_, d);
    // The camera reads its socket in order: once the good request is
    // answered, every refused one before it has been read.
    sendTo(discovery_, header(0, 'B', 30));
    const Bytes reply = receive();
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(reply[3], 'B');
    EXPECT_EQ(camera_->replies(), 1u);
    EXPECT_EQ(camera_->malformed(), refused.size());
    EXPECT_EQ(camera_->faults().size(), refused.size());
}

TEST_F(NetCameraFormat, CommandsAreReadByTheirParasFormAndRefusedOtherwise)
{
    openSession();
    auto values = [](uint32_t seq, uint32_t para, int32_t v0, size_t length) {
        Bytes d = ctl('P', seq, para, length);
        put32(d, 12, uint32_t(v0));
        return d;
    };
    auto text = [](uint32_t seq, const std::string& t, size_t length) {
        Bytes d = ctl('P', seq, 2, length);
        d[20] = uint8_t(t.size());
        std::memcpy(&d[21], t.data(), t.size());
        return d;
    };
    Bytes stray = values(0, 12, 55, 30);
    stray[29] = 9;
    Bytes afterText = text(0, "bench", 1300);
    afterText[600] = 1;
    Bytes eepromPast = ctl('P', 0, 0x4011, 1300);
    put32(eepromPast, 12, 64);
    put32(eepromPast, 16, 8192 - 32);   // 64 bytes at 32 before the end
    Bytes eepromLong = ctl('P', 0, 0x4011, 1300);
    put32(eepromLong, 12, 1025);

    struct Case {
        const char* what;
        Bytes datagram;
        bool taken;
    };
    const Case cases[] = {
        {"four values, padded", values(0, 12, 55, 30), true},
        {"four values, unpadded", values(0, 12, 66, 28), false},
        {"four values, a byte in the padding", stray, false},
        {"four values in a text's length", values(0, 12, 77, 1300), false},
        {"a query of four values", ctl('G', 0, 12, 30), true},
        {"a query with a payload", ctl('G', 0, 12, 1300), false},
        {"a text", text(0, "bench", 1300), true},
        {"a text in four values' length", text(0, "b", 30), false},
        {"a text with bytes after it", afterText, false},
        {"a flash block", ctl('P', 0, 5, 1040), true},
        {"a flash block a zone's length", ctl('P', 0, 5, 1044), false},
        {"a zone block", ctl('P', 0, 0x14005, 1044), true},
        {"matrix data, padded", ctl('P', 0, 50, 30), true},
        {"data longer than a whole payload", ctl('P', 0, 57, 1037), false},
        {"an EEPROM write past the end", eepromPast, false},
        {"an EEPROM write longer than a chunk", eepromLong, false},
    };
    uint32_t seq = 10;
    size_t refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes d = c.datagram;
        put32(d, 4, ++seq);
        const Bytes answer = exchange(d);
        ASSERT_GE(answer.size(), 12u);
        EXPECT_EQ(get32(answer, 4), seq);
        if (c.taken) {
            EXPECT_EQ(answer[3], 'R');
        } else {
            ++refusals;
            ASSERT_EQ(answer.size(), 16u);
            EXPECT_EQ(answer[3], 'r');
            EXPECT_EQ(int32_t(get32(answer, 12)), kRefused);
        }
        EXPECT_EQ(camera_->faults().size(), refusals);
    }
    // Only what was taken was applied.
    EXPECT_EQ(camera_->value(12), 55);
    EXPECT_EQ(camera_->data(2), (Bytes{'b', 'e', 'n', 'c', 'h'}));
    EXPECT_EQ(camera_->eeprom(), Bytes(8192, 0xFF));
}

TEST_F(NetCameraFormat, StreamTakesOnlyTheSessionsWellFormedDatagrams)
{
    openSession();
    const uint16_t stream = camera_->streamport();
    // A start of the full first resolution in RAW8 (1280 x 1024), MTU code
    // 1 (1408-byte payloads).
    auto start = [](uint8_t sid) {
        Bytes d = header(sid, 'S', 30);
        d[6] = 1;
        return d;
    };
    auto with = [&](size_t at, uint8_t value) {
        Bytes d = start(kSid);
        d[at] = value;
        return d;
    };
    Bytes region = start(kSid);   // 16 x 16 at (1270, 0): past the right edge
    region[8] = 0xF6;
    region[9] = 0x04;
    region[12] = 16;
    region[14] = 16;
    Bytes extra = header(kSid, 'S', 30);   // one extra region, bottom 2000
    extra[6] = 1;
    extra[17] = 1;
    extra[22] = 16;
    extra[24] = 0xD0;
    extra[25] = 0x07;
    const std::initializer_list<Bytes> refused = {
        start(9),                 // another session
        header(kSid, 'S', 18),    // unpadded
        with(4, 2),               // a resolution the camera lacks
        with(5, 1),               // RAW8 marked as wide
        with(7, 3),               // RAW14, not offered
        with(6, 9),               // no such MTU code
        with(6, 5),               // a payload size of another kind of camera
        with(16, 1),              // byte 16
        region,
        extra,
    };
    for (const Bytes& d : refused)
        sendTo(stream, d);
    sendTo(stream, start(kSid));
    ASSERT_TRUE(camera_->stream().waitFor([&] { return camera_->stream().starts() == 1; }, 5000));
    EXPECT_EQ(camera_->stream().faults().size(), refused.size());

    // Acknowledgements and requests: 30 bytes, the session's id.
    Bytes ack = header(kSid, 'A', 30);
    put32(ack, 4, 1);
    Bytes shortAck = header(kSid, 'A', 12);
    Bytes lostBad = header(kSid, 'L', 30);   // a run that ends before it starts
    put32(lostBad, 4, 1);
    put32(lostBad, 8, 5);
    put32(lostBad, 12, 4);
    for (const Bytes& d : {shortAck, header(9, 'A', 30), lostBad, header(kSid, 'L', 72), header(kSid, 'T', 4)})
        sendTo(stream, d);
    sendTo(stream, ack);
    sendTo(stream, header(kSid, 'T', 30));
    ASSERT_TRUE(camera_->stream().waitFor([&] { return !camera_->stream().streaming(); }, 5000));
    EXPECT_EQ(camera_->stream().faults().size(), refused.size() + 5);
    EXPECT_EQ(camera_->malformed(), refused.size() + 5);
}

}  // namespace
}  // namespace pharnox::sim::net
