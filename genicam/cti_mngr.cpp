// The producer manager: producer search, start-up of each producer, the
// manager thread, the producer classes and shutdown.
#include "genicam/cti_mngr.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/clock.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// Brings GenTL producers up, polls them on one background thread and takes them down again.
// cticam_init() settles the list of files, from the caller or the environment, and creates the one
// CtiMngr, whose thread runs init() once and then polls the modules with three-second pauses. Each
// CtiModule holds the function table and handles of one started producer and, unless its class is
// left open, closes them when its last holder lets go. A start counter and a manager pointer, both
// atomic, are the process-wide state: the counter admits one start, and cticam_fini() takes the
// pointer out before it stops the thread.
constexpr size_t kInfoBytes = 1024;

// The only file names probed in each producer directory, in this order.
constexpr const char* kProducerNames[] = {
    "MvFGProducerCML.cti", "TLActiveSilicon_FBD02.cti", "coaxlink.cti", "Matrox.CoaXPress.cti",
    "cxplink_gentl.cti",   "cameralink_gentl.cti",      "ItkCXPBoardTL.cti",
};

// Lexically normal, without a trailing separator, so that "/a/./b/" and
// "/a/b" are one directory.
std::filesystem::path normalDirectory(const std::filesystem::path& p)
{
    // lexically_normal() turns "/a/./b/" into "/a/b/", whose file name is empty, and parent_path()
    // then drops the last separator. The root "/" has no relative part and is left as it is. Links
    // are not resolved, so two links to one directory stay two paths.
    std::filesystem::path n = p.lexically_normal();
    if (n.has_relative_path() && n.filename().empty())
        n = n.parent_path();
    return n;
}

std::atomic<CtiMngr*>& managerPointer()
{
    static std::atomic<CtiMngr*> manager{nullptr};
    return manager;
}

// Counts the calls of cticam_init() that got past its checks. Only the call that finds 0 starts
// the transport.
std::atomic<uint32_t>& startCounter()
{
    static std::atomic<uint32_t> counter{0};
    return counter;
}

// Whether a producer the caller named can be loaded and bound; the reason
// it cannot is logged.
HRESULT checkProducer(const std::filesystem::path& path)
{
    static constexpr char kTag[] = "cticam_init";
    // The load is only a trial: lib goes out of scope on return, and init() loads the file again
    // on the manager thread. GCInitLib is left to init(), so a file that passes here can still
    // fail there.
    plat::SharedLibrary lib(path.c_str());
    if (!lib) {
        // The file is looked up only after the load failed, to choose the reason: a path that
        // cannot be examined counts as not found, and one that exists but does not load as a bad
        // format.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            PHARNOX_LOG_ERROR("%s: not found, %s", kTag, path.c_str());
            return plat::hresultFromWin32(plat::kErrorFileNotFound);
        }
        PHARNOX_LOG_ERROR("%s: not a library, %s, %s", kTag, path.c_str(), plat::SharedLibrary::lastError().c_str());
        return plat::hresultFromWin32(plat::kErrorBadExeFormat);
    }
    CtiApi api;
    const char* missing = "";
    if (!BindCtiApi(lib, api, &missing)) {
        PHARNOX_LOG_ERROR("%s: not a producer, %s, no %s", kTag, path.c_str(), missing);
        return plat::hresultFromWin32(plat::kErrorProcNotFound);
    }
    return S_OK;
}

}  // namespace

// Goes by the file name alone, ignoring case. Some classes match a prefix and others the whole
// name: "TLActiveSilicon_X.cti" is still activeSilicon, but "coaxlink2.cti" is not euresys and
// gets no class, so it is closed and unloaded if it fails to start.
CtiVendor vendorOf(const std::filesystem::path& producer)
{
    const std::string name = producer.filename().string();
    CtiVendor v;
    v.activeSilicon = plat::startsWithNoCase(name, "TLActiveSilicon");
    v.itk = plat::startsWithNoCase(name, "Itk");
    v.magewell = plat::equalsNoCase(name, "cxplink_gentl.cti") || plat::equalsNoCase(name, "cameralink_gentl.cti");
    v.euresys = plat::equalsNoCase(name, "coaxlink.cti");
    v.matrox = plat::startsWithNoCase(name, "Matrox");
    v.hikrobot = plat::startsWithNoCase(name, "MvFGProducer");
    return v;
}

// Matrox is absent on purpose of this test alone: init() closes a Matrox producer that fails to
// start, while ~CtiModule() adds its own Matrox check and leaves one that came up open.
bool keptOnFailure(const CtiVendor& v)
{
    return v.activeSilicon || v.itk || v.euresys || v.magewell;
}

const char* VendorName(const CtiModule& module)
{
    // The first class that applies, in this order.
    constexpr std::pair<bool CtiVendor::*, const char*> kNames[] = {
        {&CtiVendor::euresys, "Euresys"},             {&CtiVendor::magewell, "Magewell"},
        {&CtiVendor::itk, "Itk"},                     {&CtiVendor::activeSilicon, "ActiveSilicon"},
        {&CtiVendor::matrox, "Matrox"},               {&CtiVendor::hikrobot, "Hikrobot"},
    };
    for (const auto& [flag, name] : kNames)
        if (module.vendor().*flag)
            return name;
    return "";
}

void WriteCLProtocolMap()
{
    const char* env = std::getenv("GENICAM_CLPROTOCOL");
    if (env == nullptr || *env == '\0')
        return;
    std::error_code ec;
    const std::filesystem::path dir = normalDirectory(env);
    if (!std::filesystem::is_directory(dir, ec))
        return;
    // The map goes beside the directory, not into it: "/opt/x/clp/" is normalised to "/opt/x/clp",
    // so the file is "/opt/x/CLProtocolMap.txt". With the trailing separator still there,
    // parent_path() would give "/opt/x/clp" itself.
    const std::filesystem::path file = dir.parent_path() / "CLProtocolMap.txt";
    // Never written through a link: the name is derived from the environment.
    const auto status = std::filesystem::symlink_status(file, ec);
    if (std::filesystem::is_symlink(status))
        return;
    if (std::filesystem::exists(status)) {
        // A file with content is kept, and so is one whose size cannot be read. The truncating
        // open below is therefore reached only when the file was seen as missing or empty.
        const auto size = std::filesystem::file_size(file, ec);
        if (ec || size != 0)
            return;
    }
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    if (out)
        out << "Active Silicon#PHX001.1.1:GenICam#GenCP_01_00";
}

CtiModule::CtiModule(uint32_t index, const std::filesystem::path& path, void* tl, const CtiApi& api,
                     std::vector<std::shared_ptr<CtiInterface>> ifaces)
    : index_(index), path_(path), vendor_(vendorOf(path)), api_(api), tl_(tl), ifaces_(std::move(ifaces))
{
    // The members are already initialised here, so vendor_, api_ and ifaces_ can be used through
    // *this by the helpers below.
    PHARNOX_TRACE("%s: vendor = %s", "CtiModule", VendorName(*this));
    if (vendor_.activeSilicon) {
        WriteCLProtocolMap();
    } else if (vendor_.magewell) {
        for (const auto& iface : ifaces_)
            SetCLLinkConfiguration(*this, *iface);
    }
}

CtiModule::~CtiModule()
{
    PHARNOX_TRACE("%s", "~CtiModule");
    std::map<std::string, std::shared_ptr<CtiCamBase>, std::less<>> cams;
    {
        // The map is emptied by a swap under the lock and its cameras are let go after it, so that
        // no camera destructor runs while mapMutex_ is held. This comes before the closes below,
        // while the interface and producer handles are still open.
        std::lock_guard lock(mapMutex_);
        cams.swap(cams_);
    }
    cams.clear();
    if (keptOnFailure(vendor_) || vendor_.matrox)
        return;
    // Closes in the reverse order of opening: interfaces, then the producer handle, then the
    // library.
    if (api_.IFClose != nullptr)
        for (const auto& iface : ifaces_)
            api_.IFClose(iface->handle);
    if (api_.TLClose != nullptr)
        api_.TLClose(tl_);
    if (api_.GCCloseLib != nullptr)
        api_.GCCloseLib();
}

std::vector<std::filesystem::path> FindProducers()
{
    std::vector<std::filesystem::path> found;
    const char* env = std::getenv("GENICAM_GENTL64_PATH");
    if (env == nullptr)
        return found;
    // ";" separates the directories as elsewhere; ":" is this platform's own
    // separator, and a directory name holding either is not expected.
    std::set<std::filesystem::path> dirs;
    const std::string_view value(env);
    size_t start = 0;
    // The bound includes value.size() so that the last piece is handled like the others; start
    // then becomes size + 1 and ends the loop. An empty value or a trailing separator only gives
    // an empty piece, which is skipped.
    while (start <= value.size()) {
        size_t end = value.find_first_of(";:", start);
        if (end == std::string_view::npos)
            end = value.size();
        const std::string_view piece = value.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        const std::filesystem::path dir(piece);
        // A relative directory would load code from wherever the process runs.
        if (dir.is_relative()) {
            PHARNOX_TRACE("%s: relative, skipped, %.*s", "FindProducers", int(piece.size()), piece.data());
            continue;
        }
        // The set drops duplicates and sorts: "/opt/b:/opt/a/;/opt/a" is probed as "/opt/a", then
        // "/opt/b". The result, and with it the module indexes, follows path order and not the
        // order in the variable.
        dirs.insert(normalDirectory(dir));
    }
    for (const auto& dir : dirs) {
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec))
            continue;
        for (const char* name : kProducerNames) {
            const std::filesystem::path file = dir / name;
            if (std::filesystem::exists(file, ec))
                found.push_back(file);
        }
    }
    return found;
}

CtiMngr::CtiMngr(std::vector<std::filesystem::path> producers, CtiHotplugFn hotplug)
    : hotplug_(std::move(hotplug)), producers_(std::move(producers))
{
    // The thread starts in the constructor body, when every member it uses is initialised; thread_
    // is also declared last for that reason to hold if the start ever moves to the initialiser
    // list.
    thread_ = std::thread([this] {
        // An exception leaving a thread function would end the process. Caught here it only ends
        // the polling, and done_ is still set below, so that shutdown() does not wait out its
        // limit.
        try {
            loopcti();
        } catch (...) {
            PHARNOX_LOG_ERROR("%s: exception", "loopcti");
        }
        std::lock_guard lock(doneMutex_);
        done_ = true;
        doneCond_.notify_all();
    });
}

bool CtiMngr::shutdown(int64_t waitMs)
{
    // Cleared before the wait, as the thread only stops when it sees the flag: between producers
    // in init(), between polling rounds, or at the next step of wait().
    run_.store(false, std::memory_order_release);
    if (!thread_.joinable())
        return true;
    bool done;
    {
        // std::thread has no join with a time limit, so done_ and its condition stand in for one.
        // The predicate also covers a thread that ended before the wait began. Once done_ is set,
        // only the end of the thread's function is left and join() returns soon.
        std::unique_lock lock(doneMutex_);
        done = doneCond_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return done_; });
    }
    if (done) {
        thread_.join();
        return true;
    }
    PHARNOX_LOG_ERROR("%s: a producer call has not returned for %lld ms, its thread is left behind and no producer "
                      "is closed",
                      "cticam_fini", (long long)waitMs);
    thread_.detach();
    return false;
}

CtiMngr::~CtiMngr()
{
    run_.store(false, std::memory_order_release);
    // The join has no time limit; after a successful shutdown() there is nothing left to join. It
    // must come before the modules are dropped, because the thread walks modules_ without a lock.
    if (thread_.joinable())
        thread_.join();
    // A module an open camera object still holds closes with that object.
    for (auto& module : modules_)
        module.reset();
    modules_.clear();
}

// Sleeps in short steps so that a stop is noticed within about one step and not after the full
// time. The time is checked after each sleep, so a wait runs slightly over: wait(100) takes at
// least 7 steps, as 6 of them may give only 96 ms.
bool CtiMngr::wait(int64_t ms)
{
    const int64_t start = plat::steadyMs64();
    while (run_.load(std::memory_order_acquire)) {
        plat::sleepMs(16);
        if (plat::steadyMs64() - start >= ms)
            return run_.load(std::memory_order_acquire);
    }
    return false;
}

void CtiMngr::loopcti()
{
    init();
    // With no module there is nothing to poll, and the thread ends here for good; producers are
    // not searched for again.
    if (modules_.empty())
        return;
    if (!wait(100))
        return;
    while (run_.load(std::memory_order_acquire)) {
        bool changed = false;
        // loopiface() stands on the left of || so that it runs for every module. The other way
        // round, the first change would skip the polling of the modules after it.
        for (const auto& module : modules_)
            changed = module->loopiface() || changed;
        // Called once a round, however many modules changed, on the manager thread and with no
        // manager lock held. The next round waits until it returns.
        if (changed && hotplug_)
            hotplug_();
        if (!wait(3000))
            break;
    }
}

void CtiMngr::init()
{
    // Each file ends in one of three ways: it becomes a module and stays loaded, it fails but its
    // class is left open and loaded, or it is closed and unloaded. A failure never stops the files
    // after it.
    for (const std::filesystem::path& path : producers_) {
        if (!run_.load(std::memory_order_acquire))
            break;
        plat::SharedLibrary lib(path.c_str());
        if (!lib) {
            PHARNOX_TRACE("%s: load failed, %ls, err = %u", "init", path.c_str(), unsigned(errno));
            PHARNOX_TRACE("%s: %s", "init", plat::SharedLibrary::lastError().c_str());
            continue;
        }
        PHARNOX_TRACE("%s: load ok, %ls", "init", path.c_str());
        CtiApi api;
        void* tl = nullptr;
        std::vector<std::shared_ptr<CtiInterface>> ifaces;
        bool ok = false;
        // Runs once; each break leaves for the common clean-up below with ok still false. tl and
        // ifaces then hold exactly what was opened so far.
        do {
            if (!BindCtiApi(lib, api)) {
                PHARNOX_LOG_ERROR("%s: load fun failed", "init");
                break;
            }
            int32_t err = api.GCInitLib();
            if (err < 0) {
                PHARNOX_LOG_ERROR("%s: GCInitLib, err = %d", "init", err);
                break;
            }
            if (LogDebugOn()) {
                const std::pair<TL_INFO_CMD, const char*> infos[] = {{TL_INFO_MODEL, "model"},
                                                                     {TL_INFO_VERSION, "version"}};
                for (const auto& [cmd, label] : infos) {
                    char text[kInfoBytes] = {};
                    size_t size = sizeof text;
                    INFO_DATATYPE type = INFO_DATATYPE_STRING;
                    if (api.GCGetInfo(cmd, &type, text, &size) >= 0)
                        PHARNOX_TRACE("%s: %s = %s", "init", label, producerText(text, sizeof text, size).c_str());
                }
            }
            if ((err = api.TLOpen(&tl)) < 0) {
                // The clean-up takes a non-null tl as an open handle, so whatever a failed TLOpen
                // may have stored is discarded.
                tl = nullptr;
                PHARNOX_LOG_ERROR("%s: TLOpen, err = %d", "init", err);
                break;
            }
            if ((err = api.TLUpdateInterfaceList(tl, nullptr, GENTL_INFINITE)) < 0) {
                PHARNOX_LOG_ERROR("%s: TLUpdateInterfaceList, err = %d", "init", err);
                break;
            }
            uint32_t count = 0;
            if ((err = api.TLGetNumInterfaces(tl, &count)) < 0) {
                PHARNOX_LOG_ERROR("%s: TLGetNumInterfaces, err = %d", "init", err);
                break;
            }
            PHARNOX_TRACE("%s: iface, num = %u", "init", count);
            // Checked before an interface is opened: 64 are accepted, 65 refuse the whole
            // producer.
            if (count > kMaxCtiInterfaces) {
                PHARNOX_LOG_ERROR("%s: refused, %u interfaces reported, at most %u, %ls", "init", count,
                                  kMaxCtiInterfaces, path.c_str());
                break;
            }
            bool failed = false;
            // One failing interface rejects the producer as a whole; the ones opened before it are
            // in ifaces and go through the clean-up.
            for (uint32_t i = 0; i < count && !failed; ++i) {
                char id[kInfoBytes] = {};
                size_t size = sizeof id;
                if ((err = api.TLGetInterfaceID(tl, i, id, &size)) < 0) {
                    PHARNOX_LOG_ERROR("%s: TLGetInterfaceID, err = %d", "init", err);
                    failed = true;
                    break;
                }
                const std::string ifaceId = producerText(id, sizeof id, size);
                PHARNOX_TRACE("%s: ifaceid = %s", "init", ifaceId.c_str());
                char tltype[kInfoBytes] = {};
                // size is the buffer's capacity going in and the producer's count coming out, so
                // it has to be set again before each call.
                size = sizeof tltype;
                INFO_DATATYPE type = INFO_DATATYPE_STRING;
                if ((err = api.TLGetInterfaceInfo(tl, ifaceId.c_str(), INTERFACE_INFO_TLTYPE, &type, tltype, &size)) < 0) {
                    PHARNOX_LOG_ERROR("%s: TLGetInterfaceInfo, err = %d", "init", err);
                    failed = true;
                    break;
                }
                const std::string type_ = producerText(tltype, sizeof tltype, size);
                PHARNOX_TRACE("%s: tltype = %s", "init", type_.c_str());
                void* handle = nullptr;
                if ((err = api.TLOpenInterface(tl, ifaceId.c_str(), &handle)) < 0) {
                    PHARNOX_LOG_ERROR("%s: TLOpenInterface, err = %d", "init", err);
                    failed = true;
                    break;
                }
                PHARNOX_TRACE("%s: hIface = %p", "init", handle);
                ifaces.push_back(std::make_shared<CtiInterface>(handle, ifaceId, type_));
            }
            ok = !failed;
        } while (false);

        // A producer without interfaces started correctly but has nothing to poll, so it is
        // dropped like a failed one.
        if (ok && !ifaces.empty() && modules_.size() < kMaxCtiModules) {
            PHARNOX_TRACE("%s: ok, %u", "init", unsigned(ifaces.size()));
            // The index is the current list size, so it equals the module's position in modules_
            // and runs from 0 to 255 without gaps, whichever producers failed in between.
            modules_.push_back(
                std::make_shared<CtiModule>(uint32_t(modules_.size()), path, tl, api, std::move(ifaces)));
            // Producers are never unloaded: their threads may outlive a close.
            lib.keepLoaded();
            continue;
        }
        if (ok && modules_.size() >= kMaxCtiModules)
            PHARNOX_LOG_ERROR("%s: too many producers, %ls", "init", path.c_str());
        PHARNOX_TRACE("%s: ignore", "init");
        if (keptOnFailure(vendorOf(path))) {
            lib.keepLoaded();
            continue;
        }
        // Undoes the start in reverse order. The pointers are tested because this is also reached
        // when BindCtiApi() failed.
        if (api.IFClose != nullptr)
            for (const auto& iface : ifaces)
                api.IFClose(iface->handle);
        if (tl != nullptr && api.TLClose != nullptr)
            api.TLClose(tl);
        if (api.GCCloseLib != nullptr)
            api.GCCloseLib();
        // lib unloads here.
    }
    // Publishes modules_: a thread that sees ready() true also sees the whole list and may read it
    // without a lock, so nothing may be added after this. It is set too when no producer came up
    // or a stop cut the loop short.
    ready_.exchange(true, std::memory_order_acq_rel);
    PHARNOX_TRACE("%s: vec = %u", "init", unsigned(modules_.size()));
}

HRESULT cticam_init(const char* const* producers, CtiHotplugFn hotplug)
{
    if (dllCfg().DisableCti) {
        PHARNOX_TRACE("%s: disable", "cticam_init");
        return E_NOTIMPL;
    }
    // Spares later calls the search and the trial loads. It does not decide who starts; the
    // fetch_add below does.
    if (startCounter().load(std::memory_order_acquire) != 0)
        return S_FALSE;
    // A start with nothing that could come up would leave the transport
    // without a usable manager for good, every later call refused: the call
    // fails instead, the transport stays unstarted and a later call may name
    // a good producer.
    std::vector<std::filesystem::path> list;
    if (producers == nullptr) {
        // These files are only known to exist. Unlike named ones they are not tried here, so S_OK
        // does not mean that any of them will come up.
        list = FindProducers();
        if (list.empty()) {
            PHARNOX_LOG_ERROR("%s: no producer found in GENICAM_GENTL64_PATH", "cticam_init");
            return plat::hresultFromWin32(plat::kErrorFileNotFound);
        }
    } else {
        for (const char* const* p = producers; *p != nullptr && **p != '\0'; ++p)
            list.emplace_back(*p);
        if (list.empty()) {
            PHARNOX_LOG_ERROR("%s: empty producer list", "cticam_init");
            return E_INVALIDARG;
        }
        // A list with one usable producer starts as usual; the others are
        // logged here and again when the manager loads them.
        HRESULT first = S_OK;
        // first keeps the earliest failure and is returned only when no file passed: a missing
        // file followed by a good one still starts, and the full list, missing file included, goes
        // to the manager.
        bool usable = false;
        for (const std::filesystem::path& path : list) {
            const HRESULT hr = checkProducer(path);
            usable = usable || SUCCEEDED(hr);
            if (FAILED(hr) && first == S_OK)
                first = hr;
        }
        if (!usable)
            return first;
    }
    // Two calls may both have read 0 above; only the one whose fetch_add returns 0 creates a
    // manager. Counting after the checks is what lets a failed call be repeated.
    if (startCounter().fetch_add(1, std::memory_order_acq_rel) != 0)
        return S_FALSE;
    PHARNOX_TRACE("%s", "cticam_init");
    // The manager is visible from here on while its thread may still be in init(), so users of
    // ctiManager() have to test ready() before they read the modules.
    managerPointer().store(new CtiMngr(std::move(list), std::move(hotplug)), std::memory_order_release);
    return S_OK;
}

CtiMngr* ctiManager()
{
    return managerPointer().load(std::memory_order_acquire);
}

bool cticam_fini()
{
    // The exchange gives the manager to one caller only, so two calls cannot both delete it. The
    // start counter stays as it is: a later cticam_init() returns S_FALSE.
    CtiMngr* manager = managerPointer().exchange(nullptr, std::memory_order_acq_rel);
    if (manager == nullptr)
        return false;
    if (manager->shutdown(kCtiThreadWaitMs)) {
        delete manager;
    } else {
        // Its thread is still inside a producer and uses it when it comes
        // back: kept (and reachable) for the rest of the process. The list
        // itself is never destroyed, so it still holds the manager while
        // static objects are torn down at exit.
        static auto* abandoned = new std::vector<CtiMngr*>;
        abandoned->push_back(manager);
    }
    return true;
}

void resetCtiForTest()
{
    cticam_fini();
    // Reset after the stop, so that a new start cannot store its manager before the old one has
    // been taken out.
    startCounter().store(0);
}

}  // namespace pharnox
