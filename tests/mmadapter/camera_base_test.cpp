// The host kit's camera base: what every camera offers the host before it
// adds its own properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmadapter/host_kit.h"
#include "sim/mmhost/mm_host.h"

namespace {

using pharnox::sim::allowedValues;
using pharnox::sim::errorText;
using pharnox::sim::getProperty;

class TestCamera : public CCameraBase<TestCamera> {
public:
    int Initialize() override { return DEVICE_OK; }
    int Shutdown() override { return DEVICE_OK; }
    void GetName(char* name) const override { mmkit::copyToHost(name, "TestCamera"); }
    int SnapImage() override { return DEVICE_OK; }
    using CCameraBase<TestCamera>::GetImageBuffer;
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

private:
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
    EXPECT_NE(camera.GetComponentName(1, name), DEVICE_OK);
    EXPECT_EQ(camera.GetImageBuffer(0u), camera.GetImageBuffer());
    EXPECT_EQ(camera.GetImageBuffer(1u), nullptr);

    unsigned count = 9;
    EXPECT_FALSE(camera.SupportsMultiROI());
    EXPECT_EQ(camera.GetMultiROICount(count), 11);
    EXPECT_EQ(camera.StartExposureSequence(), 11);
    EXPECT_EQ(camera.AddToExposureSequence(5.0), 11);
    bool sequenceable = true;
    EXPECT_EQ(camera.IsExposureSequenceable(sequenceable), DEVICE_OK);
    EXPECT_FALSE(sequenceable);
    for (const auto& [code, text] : std::vector<std::pair<int, std::string>>{
             {1, "Unknown error in the device"},
             {11, "Unsupported device command"},
             {22, "Circular buffer overflow"},
             {30, "Camera is busy acquiring images.  Stop camera activity before changing this property"}}) {
        EXPECT_EQ(errorText(camera, code), text) << code;
    }

    camera.AddTag("Binning", "_", "1");
    camera.AddTag("Binning", "_", "2");
    camera.AddTag("ROI-X-start", "_", "0");
    camera.AddTag("State", "Wheel", "3");
    camera.RemoveTag("ROI-X-start");
    EXPECT_EQ(camera.Tags().Tags(), (std::map<std::string, std::string>{{"Binning", "2"}, {"Wheel-State", "3"}}));
    Metadata restored;
    restored.Restore(camera.Tags().Serialize());
    EXPECT_EQ(restored.Tags(), camera.Tags().Tags());
}

}  // namespace
