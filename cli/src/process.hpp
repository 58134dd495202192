#pragma once

// What the process does for itself at its start and end, beside the command.

namespace quorvex::cli {

// Keeps the process out of core dumps and out of reach of other processes' debuggers: the
// broker password passes through its memory.
void protect_secrets();

// Flushes standard output and standard error and ends the process with `status` at once. Exit
// handlers do not run: a stream thread may still be inside TLS or a socket when the command is
// done, and they would free what it is using.
[[noreturn]] void end_process(int status);

}  // namespace quorvex::cli
