// The GenTL producer manager: the producer search, start-up and failure of
// each producer by class, module indices, the Camera Link protocol map and
// the manager thread's stop.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "genicam/cti_mngr.h"
#include "sdk/log.h"
#include "tests/genicam/gentl_env.h"
#include "tests/genicam/gentl_producers.h"
#include "tests/sdk/log_file.h"

namespace pharnox {
namespace {

using test::LogFile;
using test::Producer;
using test::ProducerDir;

// RTLD_NOLOAD makes dlopen hand back a handle only for a library that is already in the process,
// so asking the question never loads the file itself.
bool loaded(const std::string& path)
{
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A successful dlopen adds a reference even with RTLD_NOLOAD. It is dropped here, or the probe
    // would itself keep the library in memory and later answers would be true for the wrong
    // reason.
    if (h != nullptr)
        ::dlclose(h);
    return h != nullptr;
}

// The pointers refer into the strings of "paths" and are good only while that vector lives, which
// covers the call to cticam_init.
HRESULT initWith(const std::vector<std::string>& paths)
{
    std::vector<const char*> list;
    for (const std::string& p : paths)
        list.push_back(p.c_str());
    // The null entry marks the end of the list.
    list.push_back(nullptr);
    return cticam_init(list.data(), {});
}

// A search that finds nothing fails and leaves the transport unstarted,
// as often as it is tried; once a producer is there, the search starts it.
TEST(CtiInit, NothingFoundFailsUntilAProducerIsThere)
{
    test::CtiReset reset;
    ProducerDir dir;
    std::filesystem::create_directories(dir.path("empty"));
    ::unsetenv("GENICAM_GENTL64_PATH");
    // A null list makes cticam_init search by the environment variable, which is unset at this
    // point.
    EXPECT_EQ(cticam_init(nullptr, {}), HRESULT(0x80070002));
    ::setenv("GENICAM_GENTL64_PATH", dir.path("empty").c_str(), 1);
    // The directory exists but holds no file, and the result is the same code as with no variable
    // at all.
    EXPECT_EQ(cticam_init(nullptr, {}), HRESULT(0x80070002));
    EXPECT_EQ(ctiManager(), nullptr);

    // The file goes into the directory the variable already names, so its presence is the only
    // difference from the failed try before.
    dir.install("full", "coaxlink.cti", "empty");
    EXPECT_EQ(cticam_init(nullptr, {}), S_OK);
    ::unsetenv("GENICAM_GENTL64_PATH");
    EXPECT_NE(ctiManager(), nullptr);
    // With the transport already running, a further call gives S_FALSE, which is a success code
    // and no error.
    EXPECT_EQ(cticam_init(nullptr, {}), S_FALSE);
}

// Two directories are spelled in several ways in one variable. The result must hold each matching
// file once, in a fixed order that does not follow the order of the variable.
TEST(FindProducers, DirectoriesOnceSortedAndOnlyTheFixedNames)
{
    ProducerDir dir;
    const std::string coax = dir.install("full", "coaxlink.cti", "a");
    const std::string matrox = dir.install("full", "Matrox.CoaXPress.cti", "a");
    // This is installed just like its neighbours but is missing from the expected list: the file
    // name alone keeps it out.
    dir.install("full", "other.cti", "a");
    const std::string itk = dir.install("full", "ItkCXPBoardTL.cti", "b");
    const std::string a = dir.path("a"), b = dir.path("b");
    // Both ";" and ":" separate entries, and the empty one between ";;" is skipped. Directory "a"
    // comes as "a/./" and "a", and "b" as "b" and "b/", yet each counts once. The relative entry
    // and the missing directory add nothing and do not stop the search.
    const std::string value = b + ";;" + a + "/./:" + a + ";" + b + "/:relative/a;" + dir.path("missing");
    ::setenv("GENICAM_GENTL64_PATH", value.c_str(), 1);
    const std::vector<std::filesystem::path> found = FindProducers();
    ::unsetenv("GENICAM_GENTL64_PATH");
    // "b" stands first in the variable, but the files of "a" lead. Within "a", coaxlink.cti
    // precedes Matrox.CoaXPress.cti, which a plain byte comparison would reverse, as "M" sorts
    // before "c".
    const std::vector<std::filesystem::path> expected = {coax, matrox, itk};
    EXPECT_EQ(found, expected);
}

// Of three producers the middle one fails to start. The others must be numbered without a gap:
// one.cti gets 0 and three.cti gets 1.
TEST(CtiInit, AFailingProducerTakesNoModuleIndex)
{
    test::CtiReset reset;
    ProducerDir dir;
    const std::string paths[] = {dir.install("full", "one.cti"), dir.install("full", "two.cti"),
                                 dir.install("full", "three.cti")};
    // The simulated producers are set up before initWith, since the manager calls into them as
    // soon as it starts.
    Producer first(paths[0]), second(paths[1]), third(paths[2]);
    for (Producer* p : {&first, &second, &third})
        (*p)->addInterface("if0", "CXP");
    second->failCall("GCInitLib", 1, GC_ERR_ERROR);
    ASSERT_EQ(initWith({paths[0], paths[1], paths[2]}), S_OK);
    ASSERT_TRUE(test::waitReady());
    const auto& modules = ctiManager()->modules();
    ASSERT_EQ(modules.size(), 2u);
    // The index equals the position in modules(), although three.cti was third in the list handed
    // in.
    EXPECT_EQ(modules[1]->index(), 1u);
    EXPECT_EQ(modules[1]->path(), paths[2]);
    // A producer of no named class is closed after its failure.
    EXPECT_EQ(second->calls("GCCloseLib"), 1u);
    // A failed GCInitLib ends the start-up of that producer, so its transport layer is never
    // opened.
    EXPECT_EQ(second->calls("TLOpen"), 0u);
}

// Five producers fail in different ways, and none may become a module. What differs is how far
// each is cleaned up, which depends on its file name and on how far its start-up came.
TEST(CtiInit, FailureByProducerClass)
{
    test::CtiReset reset;
    ProducerDir dir;
    // Failing at GCInitLib: the Euresys class stays loaded and open, the
    // Hikrobot class is closed.
    const std::string euresys = dir.install("full", "coaxlink.cti", "e");
    const std::string hik = dir.install("full", "MvFGProducerCML.cti", "h");
    // Missing a required entry: never initialised; unloaded unless kept.
    const std::string keptNoReq = dir.install("noreq", "ItkCXPBoardTL.cti", "i");
    const std::string plainNoReq = dir.install("noreq", "plain.cti", "p");
    // No interface at all: ignored.
    const std::string empty = dir.install("full", "empty.cti", "q");
    Producer e(euresys), h(hik), q(empty);
    e->failCall("GCInitLib", 0, GC_ERR_IO);
    h->failCall("GCInitLib", 0, GC_ERR_IO);
    // The result is S_OK although no producer comes up: starting the manager and starting a
    // producer are separate outcomes, and the second shows only in modules() once the manager is
    // ready.
    ASSERT_EQ(initWith({euresys, hik, keptNoReq, plainNoReq, empty}), S_OK);
    ASSERT_TRUE(test::waitReady());
    EXPECT_TRUE(ctiManager()->modules().empty());
    EXPECT_EQ(e->calls("GCCloseLib"), 0u);
    EXPECT_EQ(h->calls("GCCloseLib"), 1u);
    EXPECT_EQ(q->calls("GCCloseLib"), 1u);
    // The producer without interfaces had started properly, so both of its levels are closed
    // again, the transport layer as well as the library.
    EXPECT_EQ(q->calls("TLClose"), 1u);
    EXPECT_FALSE(loaded(plainNoReq));
    ASSERT_TRUE(loaded(keptNoReq));
    // This object is made only after loaded() was asked, so the answer above cannot come from the
    // test's own use of the file.
    Producer kept(keptNoReq);
    // Without a GCInitLib there is nothing to pair a GCCloseLib with, so both counts stay at zero.
    EXPECT_EQ(kept->calls("GCInitLib"), 0u);
    EXPECT_EQ(kept->calls("GCCloseLib"), 0u);
}

// Three working producers are shut down together. The Euresys class gets no closing call at all,
// while the Hikrobot class is closed from the interface up to the library.
TEST(CtiInit, ShutdownClosesOnlyTheClassesThatAllowIt)
{
    ProducerDir dir;
    const std::string euresys = dir.install("full", "coaxlink.cti", "e");
    const std::string hik = dir.install("full", "MvFGProducerCML.cti", "h");
    const std::string bare = dir.install("noopt", "bare.cti", "b");
    Producer e(euresys), h(hik), b(bare);
    for (Producer* p : {&e, &h, &b})
        (*p)->addInterface("if0", "CXP");
    ASSERT_EQ(initWith({euresys, hik, bare}), S_OK);
    ASSERT_TRUE(test::waitReady());
    ASSERT_EQ(ctiManager()->modules().size(), 3u);
    EXPECT_TRUE(cticam_fini());
    // The counts cannot be negative, so a sum of zero means that none of the three calls was made.
    EXPECT_EQ(e->calls("GCCloseLib") + e->calls("TLClose") + e->calls("IFClose"), 0u);
    EXPECT_EQ(h->calls("IFClose"), 1u);
    EXPECT_EQ(h->calls("TLClose"), 1u);
    EXPECT_EQ(h->calls("GCCloseLib"), 1u);
    // The missing optional entries are simply not called.
    EXPECT_EQ(b->calls("TLOpen"), 1u);
    // Closing is not unloading: the file stays in the process even after its GCCloseLib.
    EXPECT_TRUE(loaded(hik));
    // Called while the producers and their directory still exist. A local declared first, as the
    // other tests have, would be destroyed only after them.
    resetCtiForTest();
}

// Counts reported by a producer are not believed. Too many interfaces cost the producer its place,
// while too many devices only shorten the listing, and each case leaves its reason in the log.
TEST(CtiInit, LyingProducersAreBoundedWithAReason)
{
    test::CtiReset reset;
    LogFile log;
    ProducerDir dir;
    const std::string all = dir.install("full", "all.cti", "a");
    const std::string many = dir.install("full", "many.cti", "b");
    const std::string devices = dir.install("full", "devices.cti", "c");
    Producer a(all), m(many), d(devices);
    for (Producer* p : {&a, &m, &d})
        (*p)->addInterface("if0", "CXP");
    a->reportCount("TLGetNumInterfaces", 0xFFFFFFFFu);
    m->reportCount("TLGetNumInterfaces", 100000);
    // One real device lies behind the false count, so that one id answers and the listing can be
    // checked for a usable result.
    d->addDevice("if0", test::camSpec("dev0", "M", "S0"));
    d->reportCount("IFGetNumDevices", 0xFFFFFFFFu);
    ASSERT_EQ(initWith({all, many, devices}), S_OK);
    ASSERT_TRUE(test::waitReady());
    // The two interface liars are refused before any interface is asked for.
    ASSERT_EQ(ctiManager()->modules().size(), 1u);
    EXPECT_EQ(ctiManager()->modules()[0]->path(), devices);
    EXPECT_EQ(a->calls("TLGetInterfaceID"), 0u);
    EXPECT_EQ(m->calls("TLGetInterfaceID"), 0u);
    // The device liar's listing is cut to its first 64 ids, of which only
    // the one it has answers.
    ASSERT_TRUE(test::waitPasses(1));
    const std::vector<std::string> calls = d->callLog();
    // Indices 0 to 63 make up the 64 ids allowed. Seeing 63 but not 64 pins the limit from both
    // sides.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "IFGetDeviceID 63"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "IFGetDeviceID 64"), calls.end());
    std::vector<PharnoxDeviceV2> list;
    ctiManager()->modules()[0]->enumerate(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].id, "^0^dev0");
    EXPECT_TRUE(cticam_fini());
    const std::string text = log.text();
    // 0xFFFFFFFF must appear as 4294967295. Taken as a signed number it would be -1 and slip under
    // a limit of 64.
    EXPECT_NE(text.find("refused, 4294967295 interfaces reported, at most 64"), std::string::npos) << text;
    EXPECT_NE(text.find("refused, 100000 interfaces reported"), std::string::npos) << text;
    EXPECT_NE(text.find("4294967295 devices reported, the first 64 listed, if0"), std::string::npos) << text;
}

TEST(CtiInit, AProducerCallThatNeverReturnsIsLeftBehindAtShutdown)
{
    test::CtiReset reset;
    LogFile log;
    ProducerDir dir;
    const std::string path = dir.install("full", "stuck.cti");
    Producer p(path);
    p->addInterface("if0", "CXP");
    p->hangCall("TLUpdateInterfaceList", true);
    // Taken before the manager starts, as the mark to which the count must fall back at the end.
    const size_t threadsBefore = test::processThreads();
    ASSERT_EQ(initWith({path}), S_OK);
    // Shut-down must not begin before the thread is inside the hanging call, or it could stop the
    // thread in the ordinary way and the test would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return p->calls("TLUpdateInterfaceList") == 1; }));
    // Shut-down comes back although the manager thread does not; the
    // producer stays loaded, and the log says why.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(cticam_fini());
    std::printf("shut-down with a stuck producer: %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 start)
                    .count());
    EXPECT_EQ(ctiManager(), nullptr);
    // The stuck thread is still executing code of this library, so unloading it would crash the
    // process when the call returns.
    EXPECT_TRUE(loaded(path));
    EXPECT_NE(log.text().find("a producer call has not returned"), std::string::npos) << log.text();
    // Released, the thread left behind goes on to its end by itself, with
    // nothing more to log. The test waits for that end: a thread still
    // ending while the process exits would have its thread-local memory
    // reported as leaked.
    p->hangCall("TLUpdateInterfaceList", false);
    // TLOpenInterface follows the list update, so its call shows that the thread has left the
    // released function.
    EXPECT_TRUE(test::waitUntil([&] { return p->calls("TLOpenInterface") == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return test::processThreads() <= threadsBefore; }));
}

TEST(CtiMngr, ClearingTheRunFlagEndsTheWaitAtOnce)
{
    test::CtiReset reset;
    ProducerDir dir;
    const std::string path = dir.install("full", "one.cti");
    Producer p(path);
    p->addInterface("if0", "CXP");
    ASSERT_EQ(initWith({path}), S_OK);
    // In the 3000 ms wait after the first pass.
    ASSERT_TRUE(test::waitPasses(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(cticam_fini());
    // The limit is well below the 3000 ms pause, so a shut-down that sat out the pause would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// The map belongs one level above the directory named by the variable: for cl/protocol it is
// cl/CLProtocolMap.txt. A file with content is left as it is, while an empty one is filled like a
// missing one.
TEST(WriteCLProtocolMap, BesideTheNamedDirectoryWhenMissingOrEmpty)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path("cl/protocol"));
    const std::string map = dir.path("cl/CLProtocolMap.txt");
    const std::string text = "Active Silicon#PHX001.1.1:GenICam#GenCP_01_00";

    ::setenv("GENICAM_CLPROTOCOL", dir.path("cl/protocol").c_str(), 1);
    WriteCLProtocolMap();
    EXPECT_EQ(dir.read("cl/CLProtocolMap.txt"), text);
    dir.write("cl/CLProtocolMap.txt", "mine");
    WriteCLProtocolMap();
    EXPECT_EQ(dir.read("cl/CLProtocolMap.txt"), "mine");
    dir.write("cl/CLProtocolMap.txt", "");
    WriteCLProtocolMap();
    EXPECT_EQ(dir.read("cl/CLProtocolMap.txt"), text);

    // Never through a link.
    std::filesystem::remove(map);
    // The link points at a file that does not exist. Writing through it would create target.txt,
    // which is what the check looks for.
    std::filesystem::create_symlink(dir.path("target.txt"), map);
    WriteCLProtocolMap();
    EXPECT_FALSE(std::filesystem::exists(dir.path("target.txt")));

    // Not a directory: nothing.
    std::filesystem::remove(map);
    dir.write("cl/file", "x");
    ::setenv("GENICAM_CLPROTOCOL", dir.path("cl/file").c_str(), 1);
    WriteCLProtocolMap();
    // The parent of cl/file is the same "cl" as before and the link is gone, so a map written by
    // mistake would turn up at this very path.
    EXPECT_FALSE(std::filesystem::exists(map));
    ::unsetenv("GENICAM_CLPROTOCOL");
}

TEST(CtiModule, VendorClassesFromTheFileName)
{
    struct Case {
        const char* name;
        const char* vendor;
        bool kept;
    };
    // Names match without regard to case, as the lower-case Itk entry shows, but only as a whole:
    // coaxlink2.cti belongs to no class.
    const Case cases[] = {
        {"TLActiveSilicon_FBD02.cti", "ActiveSilicon", true},
        {"itkcxpboardtl.cti", "Itk", true},
        {"CXPLINK_GENTL.cti", "Magewell", true},
        {"cameralink_gentl.cti", "Magewell", true},
        {"coaxlink.cti", "Euresys", true},
        {"Matrox.CoaXPress.cti", "Matrox", false},
        {"MvFGProducerCML.cti", "Hikrobot", false},
        {"coaxlink2.cti", "", false},
    };
    for (const Case& c : cases) {
        const CtiVendor v = vendorOf(std::filesystem::path("/x") / c.name);
        const bool any = v.activeSilicon || v.itk || v.magewell || v.euresys || v.matrox || v.hikrobot;
        // An empty vendor in the table means that no flag may be set.
        EXPECT_EQ(any, *c.vendor != '\0') << c.name;
        EXPECT_EQ(keptOnFailure(v), c.kept) << c.name;
    }
}

}  // namespace
}  // namespace pharnox
