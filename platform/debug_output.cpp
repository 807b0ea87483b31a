// Debugger-output sink: optional stderr mirror and a capture for tests.
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pharnox::plat {

namespace {

struct Sink {
    std::mutex mutex;
    // Guarded by mutex: the capture buffer, non-null while a capture lives.
    std::vector<std::string>* captured = nullptr;
    const bool toStderr = [] {
        const char* v = std::getenv("PHARNOX_DEBUG_STDERR");
        return v && std::strcmp(v, "1") == 0;
    }();
};

Sink& sink()
{
    static Sink* s = new Sink;  // never destroyed: lines may come during exit
    return *s;
}

}  // namespace

void debugOutput(const char* text)
{
    if (!text)
        return;
    Sink& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.toStderr) {
        std::fputs(text, stderr);
        const std::size_t n = std::strlen(text);
        if (n == 0 || text[n - 1] != '\n')
            std::fputc('\n', stderr);
    }
    if (s.captured)
        s.captured->emplace_back(text);
}

DebugOutputCapture::DebugOutputCapture()
{
    std::lock_guard lock(sink().mutex);
    sink().captured = new std::vector<std::string>;
}

DebugOutputCapture::~DebugOutputCapture()
{
    std::lock_guard lock(sink().mutex);
    delete sink().captured;
    sink().captured = nullptr;
}

std::vector<std::string> DebugOutputCapture::lines() const
{
    std::lock_guard lock(sink().mutex);
    return *sink().captured;
}

void DebugOutputCapture::clear()
{
    std::lock_guard lock(sink().mutex);
    sink().captured->clear();
}

}  // namespace pharnox::plat
