// What a call's report must say about the scratch blocks it took.
#pragma once

#include <gtest/gtest.h>

#include "host/tvhost.h"

// A call that returned released every block it took: the host reclaimed none.
inline ::testing::AssertionResult releasedEveryBlock(const TvCallReport& report) {
    if (report.blocksReleased + report.blocksReclaimed == report.blocksTaken &&
        report.blocksReclaimed == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "taken " << report.blocksTaken << ", released " << report.blocksReleased
           << ", reclaimed " << report.blocksReclaimed;
}

// A raise releases nothing: the host reclaims every block the call took.
inline ::testing::AssertionResult leftEveryBlockToTheHost(const TvCallReport& report) {
    if (report.blocksTaken > 0 && report.blocksReleased == 0 &&
        report.blocksReclaimed == report.blocksTaken)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "taken " << report.blocksTaken << ", released " << report.blocksReleased
           << ", reclaimed " << report.blocksReclaimed;
}
