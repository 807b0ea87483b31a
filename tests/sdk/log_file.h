// A log file of a test's own: the library's lines go there, at the error
// level only, while the object lives; the log and the flag word are as
// before afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/log.h"
#include "tests/sdk/temp_dir.h"

namespace pharnox::test {

class LogFile {
public:
    LogFile()
    {
        resetLogFileForTest();
        saved_ = LogFlags.load();
        EXPECT_EQ(LogFileCreate(dir_.path("test.log").c_str()), S_OK);
        LogFlags.store(kLogError);
    }
    ~LogFile()
    {
        resetLogFileForTest();
        LogFlags.store(saved_);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    std::string text() const { return dir_.read("test.log"); }
    // The lines that hold `part`.
    size_t count(const std::string& part) const
    {
        const std::string all = text();
        size_t n = 0;
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos)
                end = all.size();
            if (all.substr(start, end - start).find(part) != std::string::npos)
                ++n;
            start = end + 1;
        }
        return n;
    }

private:
    TempDir dir_;
    uint32_t saved_ = 0;
};

}  // namespace pharnox::test
