/*
 * Feeds message texts to relayClientProgress and checks the numbers that come out. A text travels
 * in a ProgressSlot, which also points to a ProgressHandler; the relay calls the handler's
 * function, and record stores the report in the Received that userData points to. The tests cover
 * the parsing, the slot's memory layout and slots that have nobody to call.
 */
#include "jobs/progress.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillon::jobs;

namespace {

struct Received {
    std::vector<ProgressReport> reports;
};

// Stores a copy, so the reports can be checked after the relay has returned; userData must point
// to a Received.
void record(const ProgressReport* report)
{
    static_cast<Received*>(report->userData)->reports.push_back(*report);
}

} // namespace

TEST(ProgressTest, RelaysEachMessageAsNumbers)
{
    // The texts run total, done, kind, while the fields here start with kind. Parsing stops at the
    // first misfit: "7 ,8,1" gives total 7, then leaves done and kind at 0.
    struct Case {
        const char* message;
        int kind, total, done;
    } cases[] = {
        {"1048576, 4096,1", 1, 1048576, 4096},
        {"2000, 2000,2", 2, 2000, 2000},
        {"100,40,3", 3, 100, 40},
        {"1,1,4", 4, 1, 1},
        {"57,3", 0, 57, 3}, // a one-number service body: kind stays 0
        {"busy,3", 0, 0, 0},
        {"", 0, 0, 0},
        {"7 ,8,1", 0, 7, 0}, // no blank allowed before a comma
        {" -5,\t6, 7", 7, -5, 6},
    };
    Received received;
    ProgressHandler handler{record, &received};
    ProgressSlot slot{nullptr, &handler};
    for (const Case& c : cases) {
        slot.message = c.message;
        relayClientProgress(&slot);
    }
    slot.message = nullptr;
    relayClientProgress(&slot);

    // Every call must report, even for unreadable text; the extra one is the null message.
    ASSERT_EQ(received.reports.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ProgressReport& r = received.reports[i];
        EXPECT_EQ(r.kind, cases[i].kind) << cases[i].message;
        EXPECT_EQ(r.total, cases[i].total) << cases[i].message;
        EXPECT_EQ(r.done, cases[i].done) << cases[i].message;
        EXPECT_EQ(r.userData, &received);
    }
    EXPECT_EQ(received.reports.back().kind, 0) << "a missing text reads as zeros";
}

TEST(ProgressTest, SlotLayoutIsWhatTheClientLibraryWrites)
{
    // The library stores the text pointer through the slot's address itself.
    static_assert(offsetof(ProgressSlot, message) == 0);
    Received received;
    ProgressHandler handler{record, &received};
    ProgressSlot slot{nullptr, &handler};
    const char* text = "10,5,1";
    *reinterpret_cast<const char**>(static_cast<void*>(&slot)) = text;
    void (*callback)(void*) = relayClientProgress;
    callback(&slot);
    ASSERT_EQ(received.reports.size(), 1u);
    EXPECT_EQ(received.reports[0].done, 5);

    // A slot without a handler is ignored rather than followed.
    ProgressSlot empty{"1,1,4", nullptr};
    relayClientProgress(&empty);
    ProgressHandler noFunction{nullptr, nullptr};
    ProgressSlot silent{"1,1,4", &noFunction};
    relayClientProgress(&silent);
    relayClientProgress(nullptr);
}
