// PCIe discovery: the cards, the hot-plug poll, the camera records and the
// lookups.
#include "genicam/pcie_mngr.h"

#include <chrono>
#include <cstring>

#include "genicam/xml_source.h"
#include "platform/device_files.h"
#include "platform/sync.h"
#include "sdk/log.h"

namespace pharnox {

namespace {

// Finds the PCIe cards once, when the manager is built, then probes each one in turn from a single
// thread and keeps a camera record for each that answers. A new record reads its description
// through the card's register channel, unpacks it, parses it into a node map and registers a model
// from it. Lookups and enumeration run on the callers' threads and share the records with the
// polling thread under one mutex. The card's semaphore keeps a probe and an open camera apart. The
// free functions at the end reach the manager through one global pointer, which is null before the
// start and after the shutdown.
constexpr uint64_t kManifestPointer = 0x01D0;
constexpr uint64_t kMaxDescription = 0xFFFFF;
constexpr size_t kPiece = 1024;
constexpr uint32_t kPieceTimeoutMs = 250;
constexpr uint32_t kSleepStepMs = 16;
// "|", the id and the record's terminating zero.
constexpr size_t kMaxIdChars = sizeof(PharnoxDeviceV2::id) - 2;

std::atomic<uint32_t> gPollIntervalMs{3000};
std::atomic<uint32_t> gEnables{0};
std::atomic<PciMngr*> gManager{nullptr};

// Most significant byte first: six zero bytes followed by 01 02 give 0x0102, that is 258.
uint64_t be64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

std::string PciDeviceId(std::string path)
{
    for (const char* cut : {"\\\\?\\pci#ven_", "dev_", "subsys_", "rev_", "#{a8af2540-e35c-458a-b92c-7236b55ec8d9}"}) {
        const size_t n = std::strlen(cut);
        // The search resumes at the erased position, so adjoining repeats go too. For example
        // "\\?\pci#ven_12&dev_34&rev_5" followed by the interface class text ends as "12&34&5".
        for (size_t at = path.find(cut); at != std::string::npos; at = path.find(cut, at))
            path.erase(at, n);
    }
    return path;
}

// ---- PciCam ------------------------------------------------------------------

PciCam::PciCam(std::shared_ptr<PciBase> base) : base_(std::move(base))
{
    static constexpr char kTag[] = "PciCam";
    PHARNOX_TRACE("%s: id = %s", kTag, base_->id().c_str());
    // The leading "|" is what PciMngr::find strips again, so a listed id can be passed straight
    // back to a lookup.
    std::snprintf(device_.id, sizeof device_.id, "|%s", base_->id().c_str());
    const std::string text = readxml();
    if (text.empty())
        return;
    auto xml = std::make_shared<const TLCamXml>(text, base_->readPort());
    if (xml->status() < 0) {
        PHARNOX_LOG_ERROR("%s: node map, hr = 0x%08x, %s", kTag, unsigned(xml->status()), base_->id().c_str());
        return;
    }
    const ModelV2* model = RegisterCameraModel(*xml, kTag);
    if (model == nullptr)
        return;
    // Set only once every step has succeeded, so the node map and the model are either both there
    // or both null, and hasDescription() needs to test only one.
    xml_ = std::move(xml);
    model_ = model;
    device_.model = model_;
    // The last byte is never written and device_ starts zeroed, so a name that is too long is cut
    // but still terminated.
    std::strncpy(device_.displayname, model_->name != nullptr ? model_->name : "", sizeof device_.displayname - 1);
    PHARNOX_TRACE("%s: ok, id = %s", kTag, base_->id().c_str());
}

PciCam::~PciCam()
{
    PHARNOX_TRACE("%s: id = %s", "~PciCam", base_->id().c_str());
}

std::string PciCam::readxml()
{
    static constexpr char kTag[] = "readxml";
    uint8_t pointer[8];
    HRESULT hr = base_->ReadPort(kManifestPointer, pointer, sizeof pointer, kPciTimeoutMs);
    if (FAILED(hr)) {
        PHARNOX_LOG_ERROR("%s: hr = 0x%08x", kTag, unsigned(hr));
        return {};
    }
    const uint64_t manifest = be64(pointer);
    PHARNOX_LOG_ERROR("%s: manifest = 0x%llx", kTag, static_cast<unsigned long long>(manifest));
    // Requests carry 32 address bits: anything above would read other bytes.
    if (manifest > 0xFFFFFFFFull - 8 - 64) {
        PHARNOX_LOG_ERROR("%s: manifest above 32 bits", kTag);
        return {};
    }
    // The entry starts 8 bytes after the manifest address. With the offsets below, the file's
    // address is read from manifest + 16 and its size from manifest + 24.
    uint8_t entry[64];
    if (FAILED(hr = base_->ReadPort(manifest + 8, entry, sizeof entry, kPciTimeoutMs))) {
        PHARNOX_LOG_ERROR("%s: hr = 0x%08x", kTag, unsigned(hr));
        return {};
    }
    const uint64_t address = be64(entry + 8);
    const uint64_t size = be64(entry + 16);
    PHARNOX_LOG_ERROR("%s: addr = 0x%llx, size = %llu", kTag, static_cast<unsigned long long>(address),
                      static_cast<unsigned long long>(size));
    // Checked before the buffer is allocated, as the size comes from the device; 0xFFFFF bytes is
    // the largest accepted.
    if (size == 0 || size > kMaxDescription)
        return {};
    // The address is tested first, so the sum cannot wrap. A file that ends exactly at the 4 GiB
    // boundary still passes.
    if (address > 0xFFFFFFFFull || address + size > 0x100000000ull) {
        PHARNOX_LOG_ERROR("%s: file above 32 bits", kTag);
        return {};
    }
    std::vector<uint8_t> file(size);
    // A file of 2500 bytes is read as 1024, 1024 and 452. One failed piece gives up the whole
    // description.
    for (uint64_t offset = 0; offset < size; offset += kPiece) {
        const size_t n = size_t(std::min<uint64_t>(kPiece, size - offset));
        if (FAILED(hr = base_->ReadPort(address + offset, file.data() + offset, n, kPieceTimeoutMs))) {
            PHARNOX_LOG_ERROR("%s: hr = 0x%08x", kTag, unsigned(hr));
            return {};
        }
    }
    std::string text;
    if (!unzip(file, text))
        PHARNOX_LOG_ERROR("%s: not a zip archive, %s", kTag, base_->id().c_str());
    return text;
}

// ---- PciMngr -------------------------------------------------------------------

PciMngr::PciMngr(PciHotplugFn hotplug) : hotplug_(std::move(hotplug))
{
    // Must finish before the thread starts: afterwards no entry is added until the destructor, so
    // the map can be walked without the lock.
    EnumPcie();
    // Cards are found only here: with none, nothing is ever polled.
    if (!map_.empty() && gPollIntervalMs != 0)
        thread_ = std::thread([this] { looppcie(); });
}

PciMngr::~PciMngr()
{
    run_ = false;
    // Joined before the lock is taken, since a pass under way may still need mutex_ to finish.
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    for (auto& [id, e] : map_)
        e.cam.reset();
    map_.clear();
}

void PciMngr::EnumPcie()
{
    static constexpr char kTag[] = "EnumPcie";
    for (const std::string& path : plat::enumerateDeviceInterfaces(kPciGuidText)) {
        uint32_t error = 0;
        std::unique_ptr<plat::DeviceFile> user = plat::openDeviceFile(path + "\\user", &error);
        if (!user) {
            PHARNOX_LOG_ERROR("%s: open, errno = %u", kTag, error);
            continue;
        }
        std::string id = PciDeviceId(path);
        if (id.empty() || id.size() > kMaxIdChars) {
            PHARNOX_LOG_ERROR("%s: id of %zu characters, %s", kTag, id.size(), path.c_str());
            continue;
        }
        if (map_.count(id) != 0)
            continue;   // the first card keeps the id
        auto base = std::make_shared<PciBase>(id, path, std::move(user));
        // The record stays null until the first polling pass gets an answer, so nothing is listed
        // right after construction.
        map_.emplace(std::move(id), Entry{std::move(base), nullptr});
    }
}

// Sleeps in short steps so that a stop is noticed within about one of them: 40 ms is slept as 16,
// 16 and 8. Returns false once a stop was asked for.
bool PciMngr::waitRunning(uint32_t ms) const
{
    for (uint32_t waited = 0; waited < ms && run_; waited += kSleepStepMs)
        plat::sleepMs(std::min(kSleepStepMs, ms - waited));
    return run_;
}

// Apart from the destructor, which joins the thread first, this is the only writer of the camera
// records. That is why it reads them without the lock and takes it only to replace one.
bool PciMngr::pollOnce()
{
    bool changed = false;
    for (auto& [id, e] : map_) {
        const std::shared_ptr<PciBase> base = e.base;
        // Held by an open camera (or an open in progress): not ours to poll.
        if (!base->semaphore().tryTake())
            continue;
        uint8_t word[8];
        const bool answered = SUCCEEDED(base->ReadPort(kManifestPointer, word, sizeof word, kPciTimeoutMs));
        if (!answered && e.cam) {
            std::lock_guard lock(mutex_);
            e.cam.reset();
            changed = true;
        } else if (answered && (!e.cam || !e.cam->hasDescription())) {
            // A camera whose description failed is tried again on each pass
            // while it answers, so one bad read does not hide it for good.
            if (e.cam)
                PHARNOX_TRACE("%s: retry description, %s", "looppcie", id.c_str());
            // Built outside the lock, because reading a whole description takes many register
            // reads and lookups would wait for all of them.
            auto cam = std::make_shared<PciCam>(base);
            // A first record or a gained description counts as a change. A retry that fails again
            // does not, or the callback would fire on every pass.
            const bool listed = cam->hasDescription() || !e.cam;
            std::lock_guard lock(mutex_);
            e.cam = std::move(cam);
            changed = changed || listed;
        }
        base->semaphore().give();
    }
    return changed;
}

void PciMngr::looppcie()
{
    if (!waitRunning(100))
        return;
    while (run_) {
        // Called with neither the mutex nor a card's semaphore held, so the callback may enumerate
        // or look up cameras.
        if (pollOnce() && hotplug_)
            hotplug_();
        waitRunning(gPollIntervalMs);
    }
}

// Appends to the list without clearing it.
void PciMngr::enumerate(std::vector<PharnoxDeviceV2>& list) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [id, e] : map_)
        if (e.cam && e.cam->model() != nullptr)
            list.push_back(e.cam->device());
}

std::shared_ptr<PciCam> PciMngr::find(const std::string& camId) const
{
    std::lock_guard lock(mutex_);
    if (startsWith(camId, "|")) {
        // May return null for a known card with no camera, or a record without description;
        // callers have to check hasDescription().
        const auto it = map_.find(camId.substr(1));
        return it != map_.end() ? it->second.cam : nullptr;
    }
    const bool bySerial = startsWith(camId, "sn:");
    if (!bySerial && !startsWith(camId, "name:"))
        return nullptr;
    const std::string wanted = camId.substr(bySerial ? 3 : 5);
    for (const auto& [id, e] : map_) {
        if (!e.cam || !e.cam->xml())
            continue;
        const TLIdentity& who = e.cam->xml()->identity();
        // The first match in id order wins. Cameras with an empty user id are passed over, so a
        // bare "name:" finds nothing.
        if (bySerial ? who.deviceid == wanted : (!who.userid.empty() && who.userid == wanted))
            return e.cam;
    }
    return nullptr;
}

// Takes the id without the leading "|" and ignores an unknown one. The caller must hold the
// semaphore, as it is given back unconditionally.
void PciMngr::release(const std::string& deviceId)
{
    std::lock_guard lock(mutex_);
    const auto it = map_.find(deviceId);
    if (it != map_.end())
        it->second.base->semaphore().give();
}

// ---- The SDK frame's entries ---------------------------------------------------------

PciMngr* pciManager()
{
    // Pairs with the release store in pcicam_init: whoever sees the pointer also sees the finished
    // manager.
    return gManager.load(std::memory_order_acquire);
}

HRESULT pcicam_init(PciHotplugFn hotplug)
{
    if (gEnables.fetch_add(1) != 0)
        return S_FALSE;
    PHARNOX_TRACE("%s", "pcicam_init");
    gManager.store(new PciMngr(std::move(hotplug)), std::memory_order_release);
    return S_OK;
}

void pcicam_enum(std::vector<PharnoxDeviceV2>& list)
{
    if (PciMngr* m = pciManager())
        m->enumerate(list);
}

std::shared_ptr<PciCam> pcicam_find(const char* camId)
{
    PciMngr* m = pciManager();
    if (m == nullptr || camId == nullptr)
        return nullptr;
    return m->find(camId);
}

HRESULT pcicam_busy(const char* camId)
{
    if (camId == nullptr || pciManager() == nullptr)
        return E_INVALIDARG;
    return pcicam_find(camId) ? E_NOTIMPL : E_INVALIDARG;
}

void pcicam_fini()
{
    // The exchange hands the pointer to one caller only, so a repeated call finds null and deletes
    // nothing twice. Must not run on the hot-plug thread, which the destructor joins.
    PciMngr* m = gManager.exchange(nullptr);
    if (m == nullptr)
        return;
    PHARNOX_TRACE("%s", "pcicam_fini");
    delete m;
}

void setPciPollIntervalForTest(uint32_t ms)
{
    // Whether a thread starts is decided in the manager's constructor, so a 0 has to be set before
    // pcicam_init.
    gPollIntervalMs = ms;
}

void resetPciForTest()
{
    pcicam_fini();
    // pcicam_fini leaves this count alone; without the reset the next pcicam_init would return
    // S_FALSE and build no manager.
    gEnables = 0;
}

}  // namespace pharnox
