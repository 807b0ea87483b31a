// The host kit's camera base: what every camera offers the host before it
// adds its own properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmadapter/host_kit.h"
#include "host_access.h"

namespace {

using mmadapter_test::allowedValues;
using mmadapter_test::errorText;
using mmadapter_test::getProperty;

// Exercises what the camera base supplies by itself, through a camera whose overrides do the bare
// minimum. TestCamera reports a fixed image of 4 by 2 pixels and answers acquisition calls with
// success without acquiring anything. The test never calls Initialize, so the properties,
// component name, error texts and tags it asks for must work from construction on. The refusals of
// sequences and of several regions come from the base, not from this class.
class TestCamera : public CCameraBase<TestCamera> {
public:
    int Initialize() override { return DEVICE_OK; }
    int Shutdown() override { return DEVICE_OK; }
    void GetName(char* name) const override { CDeviceUtils::CopyLimitedString(name, "TestCamera"); }
    int SnapImage() override { return DEVICE_OK; }
    using CCameraBase<TestCamera>::GetImageBuffer;
    // Declaring this overload alone would hide the base's one that takes a channel number; the
    // using declaration above keeps both callable.
    const unsigned char* GetImageBuffer() override { return pixels_.data(); }
    long GetImageBufferSize() const override { return long(pixels_.size()); }
    unsigned GetImageWidth() const override { return 4; }
    unsigned GetImageHeight() const override { return 2; }
    unsigned GetImageBytesPerPixel() const override { return 1; }
    unsigned GetBitDepth() const override { return 8; }
    int GetBinning() const override { return 1; }
    int SetBinning(int) override { return DEVICE_OK; }
    double GetExposure() const override { return 10.0; }
    void SetExposure(double) override {}
    int SetROI(unsigned, unsigned, unsigned, unsigned) override { return DEVICE_OK; }
    int GetROI(unsigned&, unsigned&, unsigned&, unsigned&) override { return DEVICE_OK; }
    int ClearROI() override { return DEVICE_OK; }
    int StartSequenceAcquisition(long, double, bool) override { return DEVICE_OK; }
    int StartSequenceAcquisition(double) override { return DEVICE_OK; }
    int StopSequenceAcquisition() override { return DEVICE_OK; }
    bool IsCapturing() override { return false; }
    int IsExposureSequenceable(bool& sequenceable) const override
    {
        sequenceable = false;
        return DEVICE_OK;
    }

private:
    // Eight bytes of value 7, matching 4 * 2 pixels of one byte. The parentheses matter: braces
    // would make two elements, 8 and 7.
    std::vector<unsigned char> pixels_ = std::vector<unsigned char>(8, 7);
};

TEST(CameraBase, OffersTransposeGrayscaleAndNoSequencesOfItsOwn)
{
    TestCamera camera;
    EXPECT_EQ(camera.GetType(), MM::CameraDevice);
    for (const char* name : {"TransposeXY", "TransposeMirrorX", "TransposeMirrorY", "TransposeCorrection"}) {
        EXPECT_EQ(getProperty(camera, name), "0") << name;
        EXPECT_EQ(allowedValues(camera, name), (std::vector<std::string>{"0", "1"})) << name;
    }
    char name[MM::MaxStrLength] = {};
    EXPECT_EQ(camera.GetComponentName(0, name), DEVICE_OK);
    EXPECT_STREQ(name, "Grayscale");
    // Index 0 is the only component, so 1 is already past the end.
    EXPECT_NE(camera.GetComponentName(1, name), DEVICE_OK);
    // One channel: the same image under every channel number.
    EXPECT_EQ(camera.GetImageBuffer(0u), camera.GetImageBuffer());
    EXPECT_EQ(camera.GetImageBuffer(1u), camera.GetImageBuffer());
    EXPECT_EQ(camera.GetImageBufferAsRGB32(), nullptr);
    EXPECT_EQ(camera.GetPixelSizeUm(), 1.0);

    unsigned count = 9;
    EXPECT_FALSE(camera.SupportsMultiROI());
    // 11 is the code for an unsupported command; its text is checked further down.
    EXPECT_EQ(camera.GetMultiROICount(count), 11);
    EXPECT_EQ(camera.StartExposureSequence(), 11);
    EXPECT_EQ(camera.AddToExposureSequence(5.0), 11);
    long length = 0;
    EXPECT_EQ(camera.GetExposureSequenceMaxLength(length), 11);
    // Starts as true, so that the false expected below can only have been written by the call.
    bool sequenceable = true;
    EXPECT_EQ(camera.IsPropertySequenceable("TransposeXY", sequenceable), DEVICE_OK);
    EXPECT_FALSE(sequenceable);
    EXPECT_EQ(camera.StartPropertySequence("TransposeXY"), DEVICE_PROPERTY_NOT_SEQUENCEABLE);
    // An unknown name gets a different code from a known property that cannot run a sequence.
    EXPECT_EQ(camera.StartPropertySequence("Nothing"), DEVICE_INVALID_PROPERTY);
    for (const auto& [code, text] : std::vector<std::pair<int, std::string>>{
             {1, "Unknown error in the device"},
             {11, "Unsupported device command"},
             {22, "The host's image buffer is full"},
             {30, "Camera is busy acquiring images.  Stop camera activity before changing this property"}}) {
        EXPECT_EQ(errorText(camera, code), text) << code;
    }

    // Unknown codes get a text too, and false.
    EXPECT_EQ(errorText(camera, 10003), "Error code 10003 (0x2713)");

    // The tags the host adds to every image the camera inserts, in the text
    // the host reads back: a tag of device "_" is named by its key alone.
    camera.AddTag("Binning", "_", "1");
    // Same key and device as the tag before, so the value is replaced: the text below holds one
    // Binning tag, with 2.
    camera.AddTag("Binning", "_", "2");
    camera.AddTag("ROI-X-start", "_", "0");
    camera.AddTag("State", "Wheel", "3");
    camera.RemoveTag("ROI-X-start");
    // GetTags is given no length, so the buffer has to be large enough for the whole text.
    std::vector<char> text(MM::MaxStrLength, '\0');
    camera.GetTags(text.data());
    // The first line counts the tags, 2 after the removal. Each tag then takes five lines: s, key,
    // device, 1 and value.
    EXPECT_STREQ(text.data(), "2\ns\nBinning\n_\n1\n2\ns\nState\nWheel\n1\n3\n");
    Metadata restored;
    ASSERT_TRUE(restored.Restore(text.data()));
    EXPECT_EQ(restored.GetKeys(), (std::vector<std::string>{"Binning", "Wheel-State"}));
    EXPECT_EQ(restored.GetSingleTag("Wheel-State").GetValue(), "3");
    // Writing the restored tags out again must give the same text, so nothing is lost or reordered
    // on the way.
    EXPECT_EQ(restored.Serialize(), text.data());
}

}  // namespace
