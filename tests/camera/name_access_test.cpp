// Access by key: the capability keys (exact case, model defaults, the keys
// the transport decides), the named reads and writes the camera object
// serves itself (AD offset record, format and ISP lists, defect counts,
// production date), the hand-over of unknown keys to the transport, and the
// integers of the settings store by dotted key.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "camera/stream_test_camera.h"
#include "params/cfg_test_env.h"
#include "params/defect_image.h"

namespace pharnox {
namespace {

// Keeps an EEPROM image and records what reaches the transport by name.
class NameTransport final : public test::FakeTransport {
public:
    using FakeTransport::FakeTransport;

    // The address is logged before the failure check, so a read that fails still counts as having
    // asked the device. A test that expects no request at all can therefore rely on eepromReads
    // staying empty.
    HRESULT bRdEEPROM(uint32_t address, void* buffer, uint32_t length) override
    {
        eepromReads.push_back(address);
        if (readFailure < 0)
            return readFailure;
        // Address plus length must stay within the 256 bytes of the image. The tests here use the
        // record at 72.
        std::memcpy(buffer, eeprom.data() + address, length);
        return S_OK;
    }
    HRESULT bWrEEPROM(uint32_t address, const void* data, uint32_t length) override
    {
        std::memcpy(eeprom.data() + address, data, length);
        return S_OK;
    }
    HRESULT bSetAdOffset(int16_t offset) override
    {
        adOffset = offset;
        return S_OK;
    }
    // Logs the call, then answers 0x7E57, a value a test can recognise as the transport's own when
    // it comes back through the camera. Two keys differ: "fwversion" also writes a text if there
    // is a buffer, and "revision" carries its number in the return value.
    HRESULT QueryByName(const char* key, void* out, int32_t argument) override
    {
        queried.emplace_back(key);
        queriedOut = out;
        queriedArgument = argument;
        if (std::strcmp(key, "fwversion") == 0 && out != nullptr)
            std::strcpy(static_cast<char*>(out), "3.1.20240101");
        // Wider than 16 bits on purpose of the check in the revision test: 0x10203 must come out
        // of get_Revision as 0x0203.
        if (std::strcmp(key, "revision") == 0)
            return 0x10203;
        return 0x7E57;
    }
    // Answers 0x7E58, not the 0x7E57 of QueryByName, so a test can tell which of the two calls the
    // camera made.
    HRESULT PutByName(const char* key, const char* text, int32_t value) override
    {
        put.emplace_back(key);
        putText = text;
        putValue = value;
        return 0x7E58;
    }
    HRESULT bSetHwEvent(uint16_t id, uint8_t on, uint32_t argument) override
    {
        hwEvent = {id, on, argument};
        return S_OK;
    }

    std::array<uint8_t, 256> eeprom{};
    std::vector<uint32_t> eepromReads;
    // A negative value makes each EEPROM read return it with the buffer untouched; zero or above
    // lets reads through.
    HRESULT readFailure = 0;
    int16_t adOffset = 0;
    std::vector<std::string> queried;
    // Kept for comparing addresses, to show that the caller's buffer is handed on and not replaced
    // by another one.
    void* queriedOut = nullptr;
    int32_t queriedArgument = 0;
    std::vector<std::string> put;
    // The pointer itself, not a copy of the text: it can be read only while the caller's string
    // lives.
    const char* putText = nullptr;
    int32_t putValue = 0;
    std::array<uint32_t, 3> hwEvent{};
};

class Params final : public PlBase {
public:
    using PlBase::PlBase;
};

using NameCamera = test::StreamTestCamera<Params, NameTransport>;

class NameAccess : public test::StreamCameraTest<NameCamera> {
protected:
    // Fills the model before the camera is built on its address. The model stays in use
    // afterwards: a test may change a field later and see the new value in the next query, as the
    // triggerSyncFactor test does.
    NameCamera& make(uint64_t flags = 0)
    {
        model_ = test::streamTestModel("NAMECAM", 64, 48);
        model_.v2.flags |= flags;
        model_.v2.preview = 2;
        // Three resolution modes: this gives the answer 3 to "defectnum" and the number of entries
        // "~defect" writes.
        model_.priv.resolutionModeCount = 3;
        model_.priv.defResolution = 0;
        model_.priv.defPixelFormat = 2;
        model_.priv.classText = "NAMECAM-CLS";
        cam_ = new NameCamera(&model_);
        return *cam_;
    }
};

TEST_F(NameAccess, CapabilityKeysMatchExactlyAndAnswerModelDefaults)
{
    NameCamera& cam = make();
    cam.transport_.features = (1u << 1) | (1u << 3);
    EXPECT_EQ(cam.query_Caps("defres", 0), 0);  // a default of 0 is an answer, not a failure
    EXPECT_EQ(cam.query_Caps("DEFRES", 0), E_INVALIDARG);
    EXPECT_EQ(cam.query_Caps("unknown", 0), E_INVALIDARG);
    EXPECT_EQ(cam.query_Caps("defpixelformat", 0), 2);
    EXPECT_EQ(cam.query_Caps("triggermix", 0), 1);
    EXPECT_EQ(cam.query_Caps("usm", 0), 1);
    EXPECT_EQ(cam.query_Caps("usecpulut", 0), 0);
    EXPECT_EQ(cam.query_Caps("supportbandwidth", 0), 1);
    EXPECT_EQ(cam.query_Caps("nosupportbandwidth", 0), 0);
    EXPECT_EQ(cam.query_Caps("issupportgain", 0), 1);
    EXPECT_EQ(cam.query_Caps("defectnum", 0), 3);
    // A known key without support answers E_NOTIMPL, while a key that is not in the list answers
    // E_INVALIDARG.
    EXPECT_EQ(cam.query_Caps("voltagebiasdef", 0), E_NOTIMPL);
    EXPECT_EQ(cam.query_Caps("supportenisp", 0), 0);
    // The list is filled on a camera already queried, and the answer goes from 0 to 1, so the key
    // has to look at the transport each time and may not keep an earlier result.
    cam.transport_.ispItems = {4};
    EXPECT_EQ(cam.query_Caps("supportenisp", 0), 1);
}

TEST_F(NameAccess, FormatAndIspListsCopyTheirItemsAndAnswerTheCount)
{
    NameCamera& cam = make();
    // One list per resolution index. List 0 is empty, which gives E_NOTIMPL, not a count of 0;
    // 0x101 & 0xFF is 1 and picks {3, 5, 7}. The fourth byte of the buffer must stay 0.
    cam.transport_.formatLists = {{}, {3, 5, 7}};
    uint8_t formats[8] = {};
    EXPECT_EQ(cam.query_Name("epf", formats, 0), E_NOTIMPL);
    EXPECT_EQ(cam.query_Name("epf", formats, 0x101), 3);  // only the low byte names the resolution
    EXPECT_EQ(std::vector<uint8_t>(formats, formats + 4), (std::vector<uint8_t>{3, 5, 7, 0}));

    // The list names formats that are not available: an unlisted one is 1.
    cam.transport_.formatLists = {{2}};
    // For this key the argument is the format to look up, and no buffer is needed. With {2} as the
    // list, format 2 is found and gives 0, format 4 is not and gives 1.
    EXPECT_EQ(cam.query_Name("checkepf", nullptr, 2), 0);
    EXPECT_EQ(cam.query_Name("checkepf", nullptr, 4), 1);

    uint16_t items[32] = {};
    EXPECT_EQ(cam.query_Name("ispoffset", items, 0), E_NOTIMPL);
    cam.transport_.ispItems = {10, 20, 30, 40, 50};
    // The count comes back as the return value, so success here is 5 and not S_OK; the sixth
    // element stays 0.
    EXPECT_EQ(cam.query_Name("ispoffset", items, 0), 5);
    EXPECT_EQ(std::vector<uint16_t>(items, items + 6), (std::vector<uint16_t>{10, 20, 30, 40, 50, 0}));
    EXPECT_EQ(cam.query_Name("ispoffset", nullptr, 0), E_POINTER);
}

TEST_F(NameAccess, AdOffsetRecordRoundTripsAndChecksItsLength)
{
    NameCamera& cam = make();
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(cam.set_Name("adoffset", reinterpret_cast<const char*>(data), 5), S_OK);
    // Three bytes stand before the data and three after it: 3 + 5 + 3 = 11 bytes from address 72.
    // With 20 bytes for the record, 14 are left for data, which is why 15 is refused below.
    EXPECT_EQ(std::memcmp(cam.transport_.eeprom.data() + 72, "$1A\x01\x02\x03\x04\x05#2D", 11), 0);
    EXPECT_EQ(cam.transport_.eeprom[72 + 11], 0);

    uint8_t back[16] = {};
    EXPECT_EQ(cam.query_Name("adoffset", back, 5), S_OK);
    EXPECT_EQ(std::memcmp(back, data, 5), 0);
    // The length must be the one that was written: asking for 6 bytes of a 5-byte record is an
    // error, not a shorter copy.
    EXPECT_EQ(cam.query_Name("adoffset", back, 6), HRESULT(0x80070017u));

    // Longer than the record holds: refused before the device is asked.
    cam.transport_.eepromReads.clear();
    // The log was cleared just before, because the earlier reads left their addresses in it.
    EXPECT_EQ(cam.query_Name("adoffset", back, 15), E_INVALIDARG);
    EXPECT_TRUE(cam.transport_.eepromReads.empty());
    uint8_t big[15] = {};
    EXPECT_EQ(cam.set_Name("adoffset", reinterpret_cast<const char*>(big), 15), E_INVALIDARG);

    // A read failure is passed back as it came.
    cam.transport_.readFailure = E_FAIL;
    EXPECT_EQ(cam.query_Name("adoffset", back, 5), E_FAIL);
}

// The key with the tilde does two things with the same two bytes: it passes them to bSetAdOffset
// as a signed number and stores the record, which plain "adoffset" then reads with length 2.
TEST_F(NameAccess, SecondAdOffsetFormAlsoProgramsTheOffsetForTwoBytes)
{
    NameCamera& cam = make();
    const int16_t offset = -12;
    EXPECT_EQ(cam.set_Name("~adoffset", reinterpret_cast<const char*>(&offset), 2), S_OK);
    EXPECT_EQ(cam.transport_.adOffset, -12);
    uint8_t back[2] = {};
    EXPECT_EQ(cam.query_Name("adoffset", back, 2), S_OK);
}

// The length 2 is one the offset keys accept, so for them the refusal can come only from the null
// pointer.
TEST_F(NameAccess, KeysThatMoveDataRefuseNullPointers)
{
    NameCamera& cam = make();
    for (const char* key : {"adoffset", "~adoffset", "fpga", "defect"})
        EXPECT_EQ(cam.set_Name(key, nullptr, 2), E_POINTER) << key;
    for (const char* key : {"cls", "stat", "colormatrix", "wbgain", "triggertimeout", "fpgaversion", "productiondate",
                            "adoffset", "fpga", "defect", "~defect"})
        EXPECT_EQ(cam.query_Name(key, nullptr, 2), E_POINTER) << key;
}

TEST_F(NameAccess, UnknownKeysReachTheTransportUnchanged)
{
    NameCamera& cam = make();
    char buffer[16] = {};
    EXPECT_EQ(cam.query_Name("gigetimeout", buffer, 77), 0x7E57);
    EXPECT_EQ(cam.transport_.queried.back(), "gigetimeout");
    EXPECT_EQ(cam.transport_.queriedOut, buffer);
    EXPECT_EQ(cam.transport_.queriedArgument, 77);
    // Near misses of the camera's own keys are not its own.
    EXPECT_EQ(cam.query_Name("Stat", buffer, 0), 0x7E57);

    EXPECT_EQ(cam.set_Name("name", "scope", 3), 0x7E58);
    EXPECT_EQ(cam.transport_.put.back(), "name");
    EXPECT_STREQ(cam.transport_.putText, "scope");
    EXPECT_EQ(cam.transport_.putValue, 3);

    EXPECT_EQ(cam.SetHwEvent(0x4000, 7, 9), S_OK);
    // Any non-zero switch value reaches the transport as 1: 7 went in. The id and the argument
    // pass unchanged.
    EXPECT_EQ(cam.transport_.hwEvent, (std::array<uint32_t, 3>{0x4000, 1, 9}));
}

TEST_F(NameAccess, VersionTextsComeFromTheTransport)
{
    NameCamera& cam = make();
    char text[16] = {};
    // The transport's own result comes back, not S_OK, so callers must test for a negative value.
    EXPECT_EQ(cam.get_FwVersion(text), 0x7E57);
    EXPECT_STREQ(text, "3.1.20240101");
    EXPECT_EQ(cam.get_HwVersion(nullptr), E_POINTER);
    uint16_t revision = 0;
    EXPECT_EQ(cam.get_Revision(&revision), S_OK);
    EXPECT_EQ(revision, 0x0203);  // cut to 16 bits
    // Without a valid serial number there is no production date.
    char date[10] = {};
    EXPECT_EQ(cam.get_ProductionDate(date), E_NOTIMPL);
}

TEST_F(NameAccess, ModelRecordsAndCountsFillTheirBuffers)
{
    NameCamera& cam = make();
    char cls[64];
    // Filled with a non-zero byte so that the string compare holds only if the query writes the
    // terminator too.
    std::memset(cls, 'x', sizeof cls);
    EXPECT_EQ(cam.query_Name("cls", cls, 0), S_OK);
    EXPECT_STREQ(cls, "NAMECAM-CLS");

    model_.priv.triggerSyncFactor = 150;
    uint32_t timeouts[3] = {};
    EXPECT_EQ(cam.query_Name("triggertimeout", timeouts, 0), S_OK);
    EXPECT_EQ(timeouts[0], 150u);
    EXPECT_EQ(timeouts[1], 4000u);
    EXPECT_EQ(timeouts[2], 8000u);

    // Exactly one count per resolution mode, 0 where no list was read, and
    // not a byte beyond.
    uint32_t counts[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(cam.query_Name("~defect", counts, 0), S_OK);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[2], 0u);
    EXPECT_EQ(counts[3], 0xAAu);
}

// A camera over a settings store in a temporary directory or registry.
class CfgInt : public test::CfgTestEnv {
protected:
    // The camera is closed first, while the directory or registry key its settings live in still
    // exists.
    void TearDown() override
    {
        if (cam_ != nullptr)
            cam_->close();
        CfgTestEnv::TearDown();
    }
    NameCamera& open(const std::string& item)
    {
        model_ = test::streamTestModel("NAMECAM", 64, 48);
        param_ = ";" + item;
        cam_ = new NameCamera(&model_, param_.c_str());
        return *cam_;
    }
    // The model and the parameter text are members because the camera is given pointers to them;
    // they outlive the open() call that builds it.
    ModelEntry model_;
    std::string param_;
    NameCamera* cam_ = nullptr;
};

TEST_F(CfgInt, DottedKeysWrittenWhileOpenReadBack)
{
    NameCamera& cam = open("ini=" + path("cam.ini"));
    int32_t value = 0;
    // A key that was never written is reported as E_NOTIMPL, not as a value of 0.
    EXPECT_EQ(cam.get_CfgInt("Group.Value", &value), E_NOTIMPL);
    EXPECT_EQ(cam.put_CfgInt("Group.Value", -42), S_OK);
    EXPECT_EQ(cam.get_CfgInt("Group.Value", &value), S_OK);
    EXPECT_EQ(value, -42);
    EXPECT_EQ(cam.cfg()->tree()->get_child("Group").get<std::string>("Value"), "-42");
    EXPECT_EQ(cam.get_CfgInt("Group.Value", nullptr), E_POINTER);
}

TEST_F(CfgInt, RegistryDwordNamedByTheWholeKeyIsFoundAndCopiedIntoTheTree)
{
    const char* keyPath = "Software\\PharNox\\test\\NAMECAM";
    auto key = plat::RegKey::create(plat::RegHive::CurrentUser, keyPath);
    ASSERT_TRUE(key);
    // The registry value has the dot in its own name, while the tree splits at it: after the read,
    // "Deep" is found with "31" under the child "Group".
    key->setDword("Group.Deep", 31);
    NameCamera& cam = open(std::string("registry=") + keyPath);
    int32_t value = 0;
    EXPECT_EQ(cam.get_CfgInt("Group.Deep", &value), S_OK);
    EXPECT_EQ(value, 31);
    EXPECT_EQ(cam.cfg()->tree()->get_child("Group").get<std::string>("Deep"), "31");
}

}  // namespace
}  // namespace pharnox
