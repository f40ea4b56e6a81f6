#pragma once
// A test fixture with its own scratch folder, its own TMPDIR inside it (so the test can
// see every scratch file the code under test leaves), and a transcoder that logs its
// arguments before running the real one.

#include "media_test_support.h"
#include "platform/transcoder.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace quillon::media::test {

class MediaFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(realTranscoder().empty()) << "ffmpeg is needed for these tests";
        const char* old = std::getenv("TMPDIR");
        m_hadTmpDir = old != nullptr;
        if (old)
            m_oldTmpDir = old;
        m_tmp = scratch.file("tmp");
        ASSERT_EQ(::mkdir(m_tmp.c_str(), 0700), 0);
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
        log = scratch.file("runs.log");
        platform::setTranscoderOverride(loggingTranscoder(scratch, log));
    }

    void TearDown() override
    {
        platform::setTranscoderOverride(std::nullopt);
        if (m_hadTmpDir)
            ::setenv("TMPDIR", m_oldTmpDir.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // What is left in this test's TMPDIR.
    std::vector<std::string> leftInTmp() const
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(m_tmp.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                std::string name = e->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    }

    const std::string& tmpDir() const { return m_tmp; }
    std::vector<std::vector<std::string>> runs() const { return loggedRuns(log); }

    // A few tone fixtures, made by the real transcoder.
    std::string stereoTone(const std::string& name, int rate, double seconds = 1.0, double volume = 7)
    {
        std::string path = scratch.file(name);
        EXPECT_TRUE(ffmpeg({"-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=" + std::to_string(rate)
                                + ":duration=" + std::to_string(seconds),
                            "-af", "pan=stereo|c0=c0|c1=c0,volume=" + std::to_string(volume), path}));
        return path;
    }

    Scratch scratch;
    std::string log;

private:
    std::string m_tmp;
    std::string m_oldTmpDir;
    bool m_hadTmpDir = false;
};

} // namespace quillon::media::test
