/*
 * Checks load_late_library, which opens a shared library by name and fills a table of function
 * pointers by walking the table's each() visitor with every name and member, returning the filled
 * table or an error worded like the dynamic loader's. It also checks exit_for_missing_library,
 * which ends the process with status 127.
 */
#include "quorvex/late_library.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Two functions of the C library, which every test program has.
#define LIBC_FUNCTIONS(X) \
  X(strlen)               \
  X(strtol)

// LIBC_FUNCTIONS expands once through QUORVEX_LATE_MEMBER and once through QUORVEX_LATE_VISIT, so
// the members and the names visited come from the same list.
struct Libc {
  LIBC_FUNCTIONS(QUORVEX_LATE_MEMBER)
  template <typename Visit>
  void each(Visit visit) {
    LIBC_FUNCTIONS(QUORVEX_LATE_VISIT)
  }
};

// A table whose second function no library has.
struct LibcAndMore {
  // Written out by hand, each visit pairs a name with its member; the loader must find strlen but
  // not the second name, so the whole load fails.
  decltype(&::strlen) strlen = nullptr;
  decltype(&::strlen) quorvex_no_such_function = nullptr;
  template <typename Visit>
  void each(Visit visit) {
    visit("strlen", strlen);
    visit("quorvex_no_such_function", quorvex_no_such_function);
  }
};

TEST(LateLibrary, FillsATableWithTheLibrarysFunctions) {
  const std::expected<Libc, std::string> libc = load_late_library<Libc>("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  EXPECT_EQ(libc->strlen("late"), 4u);
  EXPECT_EQ(libc->strtol("-42", nullptr, 10), -42);
}

TEST(LateLibrary, FailsInTheDynamicLoadersWords) {
  const std::expected<Libc, std::string> missing =
      load_late_library<Libc>("libquorvex-missing.so.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "error while loading shared libraries: libquorvex-missing.so.1: cannot open shared "
            "object file: No such file or directory");

  const std::expected<LibcAndMore, std::string> partial =
      load_late_library<LibcAndMore>("libc.so.6");
  ASSERT_FALSE(partial);
  // Only the start and end of this message are fixed; what lies between them is left unchecked.
  EXPECT_TRUE(partial.error().starts_with("error while loading shared libraries: "))
      << partial.error();
  EXPECT_TRUE(partial.error().ends_with(": undefined symbol: quorvex_no_such_function"))
      << partial.error();
}

TEST(ExitForMissingLibraryDeathTest, EndsAsTheDynamicLoaderWouldWithStatus127) {
  // The regex requires the message to end the output, after a colon and before a final newline.
  EXPECT_EXIT(exit_for_missing_library("error while loading shared libraries: libx.so.1: gone"),
              ::testing::ExitedWithCode(127),
              ": error while loading shared libraries: libx.so.1: gone\n$");
}

}  // namespace
}  // namespace quorvex
