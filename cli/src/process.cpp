#include "process.hpp"

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

// Present in builds with LeakSanitizer, whose own check would run from an exit handler.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace quorvex::cli {

void protect_secrets() {
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // nothing to do when it fails
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  if (&__lsan_do_leak_check != nullptr) {
    __lsan_do_leak_check();
  }
  std::_Exit(status);
}

}  // namespace quorvex::cli
