/*
 * Checks that protect_secrets clears the process's dumpable flag, which keeps its memory out of
 * core dumps.
 */
#include "process.hpp"

#include <sys/prctl.h>

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

TEST(ProtectSecrets, KeepsTheProcessOutOfCoreDumps) {
  protect_secrets();
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace quorvex::cli
