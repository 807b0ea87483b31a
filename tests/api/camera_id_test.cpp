// Camera id strings: the split for open over the whole grammar, the id of
// the by-id operations, the network prefixes, device-path ids and the sort
// order of enumerated USB devices.
#include "api/camera_id.h"

#include <gtest/gtest.h>

#include <cstring>

#include "api/enumeration.h"

namespace pharnox {
namespace {

// The id is cut at its first ";" and the tail keeps that ";". A leading "$" or "@" is removed and
// its preset goes in front of the tail: "@;a=1;b=2" gives an empty camId and "wb=rgb" +
// ";a=1;b=2".
TEST(SplitCamId, Grammar)
{
    struct Case {
        const char* id;
        const char* camId;
        // Starts with ";" when no flag supplies settings ahead of the tail, as in ";ae=false".
        const char* param;
    } cases[] = {
        {"\\\\?\\usb#vid_0547&pid_0f0b#sim1", "\\\\?\\usb#vid_0547&pid_0f0b#sim1", ""},
        {"\\\\?\\usb#vid_0547&pid_0f0b#sim1;ae=false", "\\\\?\\usb#vid_0547&pid_0f0b#sim1", ";ae=false"},
        {"$\\\\?\\usb#x;ini=a.ini", "\\\\?\\usb#x", "wb=rgb;ae=false;ini=a.ini"},
        {"@\\\\?\\usb#x", "\\\\?\\usb#x", "wb=rgb"},
        {"$", "", "wb=rgb;ae=false"},
        {"@", "", "wb=rgb"},
        {"@;a=1;b=2", "", "wb=rgb;a=1;b=2"},
        {"~sid42", "~sid42", ""},
        {"ip:127.0.1.2;gigebusy=1", "ip:127.0.1.2", ";gigebusy=1"},
        {"mac:00aabbccddee", "mac:00aabbccddee", ""},
        {"|pci0", "|pci0", ""},
        {"^1^dev7;x=1", "^1^dev7", ";x=1"},
        {"sn:AB123", "sn:AB123", ""},
        {"$name:scope;y=2", "name:scope", "wb=rgb;ae=false;y=2"},
        {"3-0f0b", "3-0f0b", ""},
        // Only one flag, only first; "!" and "%" are no flags for open.
        {"$@x", "@x", "wb=rgb;ae=false"},
        {"!x;y", "!x", ";y"},
        {"%x", "%x", ""},
        {";only", "", ";only"},
    };
    for (const Case& c : cases) {
        std::string camId, param;
        SplitCamId(c.id, camId, param);
        // The id is streamed because a failed EXPECT lets the loop go on, and the text tells which
        // row failed.
        EXPECT_EQ(camId, c.camId) << c.id;
        EXPECT_EQ(param, c.param) << c.id;
    }
}

// Unlike the split for open, "!" and "%" count as flags here, and the tail is discarded rather
// than returned.
TEST(NormalizeCamId, DropsOneFlagAndTheTail)
{
    EXPECT_EQ(NormalizeCamId(nullptr), "");
    EXPECT_EQ(NormalizeCamId("!x;y"), "x");
    EXPECT_EQ(NormalizeCamId("%x"), "x");
    EXPECT_EQ(NormalizeCamId("@$x"), "$x");
    // "~" is part of the id, not a flag, and the cut is at the first ";", so "b;c" goes as a
    // whole.
    EXPECT_EQ(NormalizeCamId("~a;b;c"), "~a");
}

TEST(IsGigeCamId, LowerCasePrefixesOnly)
{
    EXPECT_TRUE(IsGigeCamId("~1"));
    EXPECT_TRUE(IsGigeCamId("ip:1.2.3.4"));
    EXPECT_TRUE(IsGigeCamId("mac:0011"));
    EXPECT_FALSE(IsGigeCamId("IP:1.2.3.4"));
    EXPECT_FALSE(IsGigeCamId("sn:1"));
    EXPECT_FALSE(IsGigeCamId(""));
}

TEST(ParsePidVid, BothCasesNonZeroIds)
{
    // Shared by the calls below, so each value check must follow the parse that sets it.
    uint16_t vid = 0, pid = 0;
    EXPECT_TRUE(ParsePidVid("\\\\?\\usb#vid_0547&pid_0f0b#x", &vid, &pid));
    EXPECT_EQ(vid, 0x0547);
    EXPECT_EQ(pid, 0x0F0B);
    EXPECT_TRUE(ParsePidVid("\\\\?\\USB#VID_16D0&PID_11E4#x", &vid, &pid));
    EXPECT_EQ(pid, 0x11E4);
    // A zero vendor id fails the parse even though the product id is valid.
    EXPECT_FALSE(ParsePidVid("\\\\?\\usb#vid_0000&pid_0f0b#x", &vid, &pid));
    EXPECT_FALSE(ParsePidVid("3-0f0b", &vid, &pid));
}

// The comparison acts as "sorts before", so the swapped pairs must give false, as a sort's strict
// ordering requires.
TEST(CompareDeviceId, InstancePartsThenLegacyIds)
{
    // Only the id is filled in, the rest stays zero, so the id alone decides the order. strcpy
    // needs an id that fits the record's array.
    auto rec = [](const char* id) {
        PharnoxDeviceV2 r{};
        std::strcpy(r.id, id);
        return r;
    };
    const auto a = rec("\\\\?\\usb#vid_0547&pid_0f0c#sim1");
    const auto b = rec("\\\\?\\usb#vid_0547&pid_0f0b#sim2");
    const auto legacy0 = rec("0-0f0b");
    const auto legacy1 = rec("1-0f0b");
    EXPECT_TRUE(CompareDeviceId(a, b));  // by instance, not by product id
    EXPECT_FALSE(CompareDeviceId(b, a));
    // Device-path ids come before legacy ones, whatever number the legacy id starts with.
    EXPECT_TRUE(CompareDeviceId(a, legacy0));
    EXPECT_FALSE(CompareDeviceId(legacy0, a));
    // Both end in 0f0b, so the leading number decides: 0 before 1.
    EXPECT_TRUE(CompareDeviceId(legacy0, legacy1));
}

}  // namespace
}  // namespace pharnox
