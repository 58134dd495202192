#include "process.hpp"

#include <sys/prctl.h>

namespace quorvex::cli {

void protect_secrets() {
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // nothing to do when it fails
}

}  // namespace quorvex::cli
