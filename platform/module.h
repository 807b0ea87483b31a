// The library as a loaded module: its own path and the executable's, the
// hooks that run its start-up and shut-down routines, and optional libraries
// loaded by name with functions looked up by name.
#pragma once

#include <string>

namespace pharnox::plat {

// Absolute path of the file holding the library's code (in the test
// executables, which link the code statically, that executable), UTF-8;
// empty when it cannot be found. Tests may substitute a path, for instance in
// a temporary folder, so that files "beside the library" can be placed there.
// An installed library is loaded by its versioned name
// ("libpharnox.so.59"); the path given here is its plain name
// ("libpharnox.so"), from which the names of the files beside it are made.
std::string ownModulePath();
void setModulePathForTest(std::string path);  // empty: the real path again

// A shared library's path without the version after ".so"
// ("/x/libpharnox.so.59.1" -> "/x/libpharnox.so"); other paths unchanged.
std::string withoutSoVersion(std::string path);

// Absolute path of the process's executable; empty when unknown.
std::string executablePath();
void setExecutablePathForTest(std::string path);  // empty: the real path again

// A library loaded at run time by name; unloaded when the object goes.
// Entry points that may be missing are looked up one by one and are null
// when absent. Thread-compatible.
class SharedLibrary {
public:
    SharedLibrary() = default;
    // Loads the library (a file name is searched as the dynamic loader
    // searches); empty when it cannot be loaded.
    explicit SharedLibrary(const char* name);
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    // Leaves the library loaded for the rest of the process; the object
    // becomes empty.
    void keepLoaded() { handle_ = nullptr; }
    // Why the last load or look-up on this thread failed ("" when unknown).
    static std::string lastError();
    void* symbol(const char* name) const;
    template <typename Fn>
    Fn function(const char* name) const
    {
        return reinterpret_cast<Fn>(symbol(name));
    }

private:
    void* handle_ = nullptr;
};

// Loads the library file name from the folder of ownModulePath(), else as
// the dynamic loader finds it; empty when neither loads. The simulators sit
// beside the library they stand in for.
SharedLibrary loadBesideModule(const char* name);

// Runs a start-up or shut-down routine from the load hooks: nothing may
// escape into the dynamic loader, so an exception only leaves a line in the
// debugger output.
void runModuleHook(const char* name, void (*routine)());

}  // namespace pharnox::plat

// Declares the routines run when the library is loaded and when it goes
// away, which, as the library is linked never to unload, is at process exit.
// Used once, in the start-up file that only the shared library compiles.
// The load hook runs among the static initialisers of the library's files in
// link order, not after all of them: whatever the start-up routine reaches in
// other files must be built on first use (a function-local static), never by
// a namespace-scope initialiser.
#define PHARNOX_MODULE_HOOKS(init, fini)                                          \
    __attribute__((constructor)) static void pharnoxModuleLoadHook()              \
    {                                                                             \
        ::pharnox::plat::runModuleHook(#init, init);                              \
    }                                                                             \
    __attribute__((destructor)) static void pharnoxModuleUnloadHook()             \
    {                                                                             \
        ::pharnox::plat::runModuleHook(#fini, fini);                              \
    }
