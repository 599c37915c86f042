// The administrator test answers for the real process: root on Linux; under Wine the default user
// is a member of the Administrators group.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "secure/admin.h"

namespace corvane::secure {
namespace {

TEST(IsAdmin, MatchesTheProcessRights) {
#ifdef _WIN32
  EXPECT_TRUE(IsAdmin());
#else
  EXPECT_EQ(IsAdmin(), ::geteuid() == 0);
#endif
}

}  // namespace
}  // namespace corvane::secure
