#pragma once

// What the process does for itself at its start, beside the command.

namespace quorvex::cli {

// Keeps the process out of core dumps and out of reach of other processes' debuggers: the
// broker password passes through its memory.
void protect_secrets();

}  // namespace quorvex::cli
