// What the fuzz targets share: a private directory for the files and the
// registry store a target writes, removed at exit, and the input as text.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"

namespace pharnox::fuzz {

// A directory of the process's own, made on first use; the registry store
// is pointed into it, so no target reaches the user's settings.
inline const std::string& scratchDir()
{
    // Never destroyed: the exit handler that removes the directory runs
    // after static destructors would.
    static const std::string* const dir = [] {
        char pattern[] = "/tmp/pharnox-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        const auto* made = new std::string(pattern);
        plat::setRegistryRootForTest(*made + "/registry");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDir(), ignored);
        });
        return made;
    }();
    return *dir;
}

inline std::string text(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Stops the run the way a sanitizer report does, for a broken invariant.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace pharnox::fuzz
