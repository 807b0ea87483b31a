// The scripted host callbacks: a clock the test moves, an image buffer of
// the test's size, and the record of what the devices did.
#include "sim/mmhost/mm_host.h"

#include <chrono>
#include <utility>

namespace pharnox::sim {

// Answers host callbacks from values the test sets and records what devices do, with one mutex
// over both. Devices call in on their own threads; the test reads copies of the records or waits
// on a condition variable, one for stored images and one for held inserts. A camera's GetTags and
// the test's end-of-acquisition action run without the mutex, so they may call back into this
// object.
int TestCore::LogMessage(const MM::Device*, const char* text, bool debugOnly) const
{
    std::lock_guard lock(mutex_);
    log_.push_back({text != nullptr ? text : "", debugOnly});
    return DEVICE_OK;
}

MM::MMTime TestCore::GetCurrentMMTime()
{
    std::lock_guard lock(mutex_);
    return MM::MMTime::fromUs(clockUs_);
}

unsigned long TestCore::GetClockTicksUs(const MM::Device*)
{
    std::lock_guard lock(mutex_);
    // Where unsigned long has 32 bits, as on Windows, the value wraps after 4,294,967,295 us,
    // about 71.6 minutes.
    return static_cast<unsigned long>(clockUs_);
}

int TestCore::PrepareForAcq(const MM::Device*)
{
    std::lock_guard lock(mutex_);
    if (prepareResult_ == 0)
        acquisitionEvents_ += 'P';
    return prepareResult_;
}

int TestCore::AcqFinished(const MM::Device*, int)
{
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        ++acqFinished_;
        acquisitionEvents_ += 'F';
        acqFinishedThreads_.push_back(std::this_thread::get_id());
        // Copied here and called after the unlock: the mutex is not recursive, so an action that
        // reads the records would otherwise deadlock. The count and the 'F' are already in place
        // when it runs.
        action = acqFinishedAction_;
    }
    if (action)
        action();
    return DEVICE_OK;
}

int TestCore::InsertImage(const MM::Device* caller, const unsigned char* buffer, unsigned width, unsigned height,
                          unsigned bytesPerPixel, unsigned components, const char* serializedMetadata, const bool)
{
    // Only cameras insert images; the host reads their tags the same way.
    std::string cameraTags;
    // Read before any hold below, so the tags are those at the time of the call, not at the
    // release.
    if (caller != nullptr && caller->GetType() == MM::CameraDevice) {
        std::vector<char> text(MM::MaxStrLength, '\0');
        const_cast<MM::Camera*>(static_cast<const MM::Camera*>(caller))->GetTags(text.data());
        cameraTags = text.data();
    }
    {
        std::unique_lock lock(mutex_);
        insertThreads_.insert(std::this_thread::get_id());
        // The wait frees the mutex, so the test can go on using this object meanwhile. The same
        // condition variable tells the test that an insert is held and tells inserts that the hold
        // is over, hence notify_all and a predicate on each side.
        if (holdInserts_) {
            ++heldInserts_;
            holdChanged_.notify_all();
            holdChanged_.wait(lock, [this] { return !holdInserts_; });
            --heldInserts_;
        }
        // Checked after the hold, so a refusal code or a clear made during it counts for the held
        // image. A refusal comes before an overflow.
        if (refusal_ != 0)
            return refusal_;
        if (images_.size() >= capacity_)
            return DEVICE_BUFFER_OVERFLOW;
        InsertedImage image;
        // bytesPerPixel covers the whole pixel, so components is no factor: 640 x 480 at 2 bytes
        // copies 614,400 bytes. A null buffer stores an image with a size but no pixels.
        if (buffer != nullptr)
            image.pixels.assign(buffer, buffer + size_t(width) * height * bytesPerPixel);
        image.width = width;
        image.height = height;
        image.bytesPerPixel = bytesPerPixel;
        image.components = components;
        image.metadata = serializedMetadata != nullptr ? serializedMetadata : "";
        image.cameraTags = std::move(cameraTags);
        images_.push_back(std::move(image));
    }
    inserted_.notify_all();
    return DEVICE_OK;
}

int TestCore::InsertImage(const MM::Device* caller, const unsigned char* buffer, unsigned width, unsigned height,
                          unsigned bytesPerPixel, const char* serializedMetadata, const bool doProcess)
{
    return InsertImage(caller, buffer, width, height, bytesPerPixel, 1, serializedMetadata, doProcess);
}

void TestCore::ClearImageBuffer(const MM::Device*)
{
    std::lock_guard lock(mutex_);
    // This also makes room again, as the capacity is compared with the images now held.
    images_.clear();
}

void TestCore::GetLoadedDeviceOfType(const MM::Device*, MM::DeviceType, char* name, const unsigned int)
{
    if (name != nullptr)
        name[0] = '\0';
}

void TestCore::NextPostedError(int& code, char* text, int, int& length)
{
    code = DEVICE_OK;
    length = 0;
    if (text != nullptr)
        text[0] = '\0';
}

void TestCore::advanceClockUs(double us)
{
    std::lock_guard lock(mutex_);
    // The cast drops the fraction: 2.7 moves the clock by 2 us, and two steps of 0.5 do not move
    // it.
    clockUs_ += static_cast<long long>(us);
}

void TestCore::failPrepareForAcq(int code)
{
    std::lock_guard lock(mutex_);
    prepareResult_ = code;
}

void TestCore::refuseImages(int code)
{
    std::lock_guard lock(mutex_);
    refusal_ = code;
}

std::vector<LogLine> TestCore::logLines() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<InsertedImage> TestCore::images() const
{
    std::lock_guard lock(mutex_);
    return images_;
}

int TestCore::acqFinishedCount() const
{
    std::lock_guard lock(mutex_);
    return acqFinished_;
}

std::string TestCore::acquisitionEvents() const
{
    std::lock_guard lock(mutex_);
    return acquisitionEvents_;
}

std::vector<std::thread::id> TestCore::acqFinishedThreads() const
{
    std::lock_guard lock(mutex_);
    return acqFinishedThreads_;
}

std::set<std::thread::id> TestCore::insertThreads() const
{
    std::lock_guard lock(mutex_);
    return insertThreads_;
}

void TestCore::holdInserts(bool hold)
{
    {
        std::lock_guard lock(mutex_);
        holdInserts_ = hold;
    }
    holdChanged_.notify_all();
}

bool TestCore::waitHeldInsert(int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // Returns at once if an insert is already held.
    return holdChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return heldInserts_ > 0; });
}

void TestCore::onAcqFinished(std::function<void()> action)
{
    std::lock_guard lock(mutex_);
    acqFinishedAction_ = std::move(action);
}

bool TestCore::waitImages(size_t count, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    return inserted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return images_.size() >= count; });
}

}  // namespace pharnox::sim
