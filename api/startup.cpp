// InitDll and FiniDll: the ordered start-up and shut-down of the library.
#include "api/startup.h"

#include <clocale>
#include <exception>
#include <filesystem>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "genicam/cti_mngr.h"
#include "genicam/pcie_mngr.h"
#include "netcam/gmngr.h"
#include "params/implcfg.h"
#include "platform/text.h"
#include "platform/cpu_features.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "sdk/cpu_policy.h"
#include "sdk/global_settings.h"
#include "sdk/log.h"
#include "sdk/open_device_table.h"
#include "sdk/process_facts.h"
#include "sdk/setup_api.h"
#include "usb/models/model_factories.h"
#include "usb/usb_device_opener.h"

namespace pharnox {

namespace {

constexpr const char* kRawHostPrograms[] = {"SharpCap", "FireCapture"};

void readProcessorFeatures()
{
    // Leaf 0 reports the highest leaf the processor answers. On one that stops below 7 the AVX2
    // flag keeps its earlier value.
    const uint32_t highest = plat::cpuid(0)[0];
    for (uint32_t leaf = 0; leaf <= highest; ++leaf) {
        const auto r = plat::cpuid(leaf, 0);
        if (leaf == 1) {
            // r holds EAX, EBX, ECX and EDX in that order: SSSE3 and SSE4.1 are ECX bits 9 and 19
            // of leaf 1, and AVX2 is EBX bit 5 of leaf 7.
            CpuHasSsse3 = (r[2] >> 9) & 1;
            CpuHasSse41 = (r[2] >> 19) & 1;
        } else if (leaf == 7) {
            CpuHasAvx2 = (r[1] >> 5) & 1;
        }
    }
}

void applyIniFile(const std::string& modulePath)
{
    const std::string path = moduleIniPath(modulePath);
    if (path.empty() || !plat::fileExists(path))
        return;
    std::error_code ec;
    // With an error code this call does not throw but returns the largest uintmax_t, so a file
    // whose size cannot be read is refused here as well.
    if (std::filesystem::file_size(path, ec) > kMaxSettingsTextSize) {
        PHARNOX_LOG_ERROR("%s: err = %s, %s", "InitDll", "file too large", path.c_str());
        return;
    }
    // A malformed file makes read_ini throw before DllCfg runs, so none of it is applied. The
    // exception must end here, or it would break off InitDll.
    try {
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(path, tree);
        DllCfg(tree);
    } catch (const std::exception& e) {
        PHARNOX_LOG_ERROR("%s: err = %s", "InitDll", e.what());
    }
}

void applyRegistry()
{
    if (const auto key = plat::RegKey::open(plat::RegHive::LocalMachine, "SYSTEM"))
        DllCfgReg(*key);
}

bool processorHasSse3()
{
    // Leaf 0 is asked first to make sure that leaf 1 exists; SSE3 is its ECX bit 0.
    return plat::cpuid(0)[0] >= 1 && (plat::cpuid(1)[2] & 1) != 0;
}

}  // namespace

bool isRawHostProgram(const std::string& executablePath)
{
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
    // text.
    std::string base = executablePath.substr(executablePath.find_last_of('/') + 1);
    if (const std::size_t ext = plat::extensionStart(base); ext != std::string::npos)
        base.resize(ext - 1);
    if (base.empty())
        return false;
    for (const char* host : kRawHostPrograms) {
        if (base == host)
            return true;
    }
    return false;
}

std::string moduleIniPath(const std::string& modulePath)
{
    const std::size_t ext = plat::extensionStart(modulePath);
    if (ext == std::string::npos)
        return {};
    // The part kept includes the dot, so "cam.so" becomes "cam." plus "ini".
    return modulePath.substr(0, ext) + "ini";
}

uint32_t ippFeatureMask(const plat::CpuFeatures& f, bool sse3)
{
    // The bits are independent. A processor with everything up to AVX2 gives 0x8000 + 0x100 + 0x80
    // + 0x40 + 0x10 + 0x8 + 0x4 = 0x81DC, for which ippLevelLine answers "ipp: avx2".
    uint32_t mask = 0;
    if (f.avx512)
        mask |= 0x100000;
    if (f.avx2)
        mask |= 0x8000;
    if (f.avx)
        mask |= 0x100;
    if (f.sse42)
        mask |= 0x80;
    if (f.sse41)
        mask |= 0x40;
    if (f.ssse3)
        mask |= 0x10;
    if (sse3)
        mask |= 0x8;
    if (f.sse2)
        mask |= 0x4;
    return mask;
}

const char* ippLevelLine(uint32_t mask)
{
    struct Level {
        uint32_t bit;
        const char* line;
    };
    // Ordered from the highest level down, because the first bit found decides. A new level has to
    // go in at its rank.
    static constexpr Level kLevels[] = {
        {0x100000, "ipp: avx512"}, {0x8000, "ipp: avx2"}, {0x100, "ipp: avx"},   {0x80, "ipp: sse4.2"},
        {0x40, "ipp: sse4.1"},     {0x10, "ipp: ssee3"},  {0x8, "ipp: sse3"},    {0x4, "ipp: sse2"},
    };
    for (const Level& level : kLevels) {
        if (mask & level.bit)
            return level.line;
    }
    return nullptr;
}

const char* logLevelLine(uint32_t flags)
{
    // The most talkative level is tested first, so a word with both verbose and error bits reads
    // as verbose.
    if (flags & kLogVerbose)
        return "log: verbose";
    if (flags & kTraceMask)
        return "log: debug";
    if (flags & kErrorMask)
        return "log: error";
    return "log: none";
}

void InitDll()
{
    ProcessorCount = plat::systemInfo().logicalProcessorCount();
    std::setlocale(LC_ALL, "");

    const std::string modulePath = plat::ownModulePath();
    // The log file is looked up before the first report, so that the lines below have somewhere to
    // go.
    if (!modulePath.empty())
        LogFileFind(modulePath.c_str());

    readProcessorFeatures();
    // Set ahead of the settings; the "simd:" line further down reads the flag again after they
    // have been applied.
    updateLogFlags(kFlagSimdAllowed | kFlagIppAllowed, 0);
    LogSysReport((logFlags() & kLogLocalTime) == 0);

    if (isRawHostProgram(plat::executablePath()))
        Raw2 = 1;
    LogPrintf("raw2: %s", Raw2 ? "true" : "false");

    // Both settings sources hang on the ini name: a module path without an
    // extension reads neither the ini file nor the registry.
    if (!moduleIniPath(modulePath).empty()) {
        // The ini file must come first, since the registry is meant to override it.
        applyIniFile(modulePath);
        applyRegistry();
    }
    // Both sources are read: scale the USB block sizes once, by the value
    // that won (the registry's over the ini file's).
    CfgUsbBlockSize(dllCfg().UsbBlockSize);
    bindUsbModelFactories();

    createOpenDeviceTable();
    bindUsbDeviceOpener();

    LogPrintf("simd: %s", (logFlags() & kFlagSimdAllowed) ? "true" : "false");
    // No imaging kit with its own dispatch is linked here: its level is what
    // the processor offers.
    if (const char* line = ippLevelLine(ippFeatureMask(plat::cpuFeatures(), processorHasSse3())))
        LogPrintf("%s", line);
    // Printed after both settings sources, so it shows the level in force from here on.
    LogPrintf("%s", logLevelLine(logFlags()));

    bindSetupApi();
    // Needs the final CpuPolicy value and so has to follow the settings.
    cpuPolicyInit(dllCfg().CpuPolicy);
}

void FiniDll()
{
    // The CPU policy was started last and is stopped first; the device table goes before the
    // transports are shut down.
    cpuPolicyShutdown();
    destroyOpenDeviceTable();
    // A null manager means that this transport was not started, so it is neither logged nor shut
    // down. The GenTL side below follows the same rule.
    if (net::gigeManager() != nullptr) {
        PHARNOX_TRACE("%s", "gige_fini");
        net::gige_fini();
    }
    // Logs its own "pcicam_fini" when the PCIe side was started.
    pcicam_fini();
    if (ctiManager() != nullptr) {
        PHARNOX_TRACE("%s", "cticam_fini");
        cticam_fini();
    }
}

}  // namespace pharnox
