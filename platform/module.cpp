// Module paths through dladdr and the procfs self link; optional libraries
// through dlopen and dlsym.
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/text.h"

namespace pharnox::plat {

namespace {

struct PathOverrides {
    std::mutex mutex;
    // Guarded by mutex: paths set by tests, empty when not set.
    std::string module;
    std::string executable;
};

PathOverrides& overrides()
{
    static PathOverrides* o = new PathOverrides;  // read during exit too
    return *o;
}

std::string realExecutablePath()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold only part of the path and counts as failure.
    if (n <= 0 || std::size_t(n) >= sizeof buf)
        return {};
    return std::string(buf, std::size_t(n));
}

std::string realModulePath()
{
    Dl_info info{};
    // The function's own address makes the loader report whichever module this code was linked
    // into, a shared library or the main program.
    if (::dladdr(reinterpret_cast<const void*>(&realModulePath), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
        return realExecutablePath();
    // For the main program the loader may report only the name it was
    // started by; a name without a directory is not a usable path.
    if (info.dli_fname[0] != '/') {
        const std::string exe = realExecutablePath();
        char resolved[PATH_MAX];
        // realpath would look for a bare name in the current directory and could find an unrelated
        // file, so only names containing a slash get that far.
        if (std::string_view(info.dli_fname).find('/') == std::string_view::npos)
            return exe;
        return ::realpath(info.dli_fname, resolved) ? std::string(resolved) : exe;
    }
    return info.dli_fname;
}

}  // namespace

std::string ownModulePath()
{
    {
        std::lock_guard lock(overrides().mutex);
        // The result is copied while the lock is still held, so a concurrent setter cannot change
        // the string during the copy. An override is returned as given, with any version suffix
        // kept.
        if (!overrides().module.empty())
            return overrides().module;
    }
    return withoutSoVersion(realModulePath());
}

std::string withoutSoVersion(std::string path)
{
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    // Searching from the file name on leaves a directory such as "/opt/x.so.1/" untouched.
    const size_t so = path.find(".so.", name);
    if (so == std::string::npos)
        return path;
    // Only dot-separated numbers may follow.
    for (size_t i = so + 3; i < path.size(); ++i) {
        const char c = path[i];
        // The scan starts at the dot after "so". A dot must be followed by something other than
        // another dot, and any other character must be a digit: "libx.so.1.2" becomes "libx.so",
        // while "libx.so.1a", "libx.so." and "libx.so.1..2" come back unchanged.
        if (c == '.' ? (i + 1 == path.size() || path[i + 1] == '.') : (c < '0' || c > '9'))
            return path;
    }
    path.resize(so + 3);
    return path;
}

void setModulePathForTest(std::string path)
{
    std::lock_guard lock(overrides().mutex);
    // An empty path removes the override, and the real path is reported again.
    overrides().module = std::move(path);
}

std::string executablePath()
{
    {
        std::lock_guard lock(overrides().mutex);
        if (!overrides().executable.empty())
            return overrides().executable;
    }
    return realExecutablePath();
}

void setExecutablePathForTest(std::string path)
{
    std::lock_guard lock(overrides().mutex);
    overrides().executable = std::move(path);
}

SharedLibrary::SharedLibrary(const char* name)
{
    // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call;
    // RTLD_LOCAL keeps its symbols from satisfying libraries loaded afterwards.
    if (name)
        handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

SharedLibrary loadBesideModule(const char* name)
{
    const std::string own = ownModulePath();
    const size_t slash = own.rfind('/');
    if (slash != std::string::npos) {
        // A name containing a slash makes dlopen load exactly that file. Only when this fails does
        // the bare name below go through the loader's normal search.
        SharedLibrary beside((own.substr(0, slash + 1) + name).c_str());
        if (beside)
            return beside;
    }
    return SharedLibrary(name);
}

SharedLibrary::~SharedLibrary()
{
    // Pointers obtained from symbol() must not be used once this drops the last reference to the
    // library.
    if (handle_)
        ::dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_)
{
    // Exactly one object may own the handle, or it would be closed twice.
    other.handle_ = nullptr;
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    // Without this test, self-assignment would close the library and then lose its handle.
    if (this != &other) {
        if (handle_)
            ::dlclose(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

std::string SharedLibrary::lastError()
{
    // dlerror also clears the stored error, so a second call without a new failure gives an empty
    // string.
    const char* text = ::dlerror();
    return text != nullptr ? text : "";
}

void* SharedLibrary::symbol(const char* name) const
{
    if (!handle_ || !name)
        return nullptr;
    return ::dlsym(handle_, name);
}

// Exceptions from routine end here and are only reported as debug output, so the caller cannot
// tell that the hook failed.
void runModuleHook(const char* name, void (*routine)())
{
    char line[512];
    try {
        routine();
    } catch (const std::exception& e) {
        formatText(line, sizeof line, "%s: exception, %s\n", name, e.what());
        debugOutput(line);
    } catch (...) {
        formatText(line, sizeof line, "%s: exception\n", name);
        debugOutput(line);
    }
}

}  // namespace pharnox::plat
