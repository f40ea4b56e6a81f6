#pragma once
// What the subtitle tests share: cues built in one call, and a fixture with a private
// folder under the GBK code page.

#include "text/code_page.h"
#include "subtitle/subtitle_entry.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::test {

inline subtitle::SubtitleEntry makeCue(int index, subtitle::TimeCode start, subtitle::TimeCode end, std::string text)
{
    subtitle::SubtitleEntry e;
    e.index = index;
    e.start = start;
    e.end = end;
    e.text = std::move(text);
    return e;
}

class GbkFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.valid());
        ASSERT_TRUE(text::setCodePage("GBK"));
    }
    TempDir m_dir;
};

} // namespace quillon::test
