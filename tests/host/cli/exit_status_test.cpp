// The run's exit status from its outcomes, in any order: a failure beats a
// stop from outside, which beats a reader of standard output that went away.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "host/cli/exit_status.h"

namespace {

TEST(ExitStatus, TheStrongestOutcomeGivesTheStatusWhateverTheOrder) {
    constexpr int kFailed = host::ExitStatus::kFailed, kGone = host::ExitStatus::kReaderGone;
    constexpr int kTerm = 128 + SIGTERM, kInt = 128 + SIGINT;
    struct Case {
        std::vector<int> outcomes;
        int status;
    } cases[] = {
        {{}, 0},
        {{0, 0, 0}, 0},
        {{kGone}, kGone},
        {{kTerm}, kTerm},
        {{kGone, kTerm}, kTerm},
        {{kTerm, kGone}, kTerm},
        {{kTerm, kFailed}, kFailed},
        {{kFailed, kTerm, kGone}, kFailed},
        {{kGone, 0, kFailed, 0}, kFailed},
        {{kInt, kTerm}, kInt},  // the first stop is the one the run ends with
    };
    for (const Case &c : cases) {
        host::ExitStatus status;
        for (int outcome : c.outcomes) status.add(outcome);
        EXPECT_EQ(status.status(), c.status) << ::testing::PrintToString(c.outcomes);
    }
}

}  // namespace
