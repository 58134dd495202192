// Whole processes timed side by side, as a user starts them: each command runs once in turn
// (A B A B ...) after one run of each that is not counted, so that a change in the machine's load
// touches all of them alike. Each run's wall time is taken around the process's start and reaping
// (no shell or timing program of its own in between) and its peak memory from the kernel's
// accounting of the reaped process.
//
//   side_by_side RUNS LABEL COMMAND ARG... [-- LABEL COMMAND ARG...]...
//
// Prints each command's median, lowest and highest wall time and its median peak resident
// memory, then, for every command after the first, the median over the rounds of its time over
// the first one's. A command's standard input is /dev/null and its output is thrown away; a run
// that does not end with status 0 stops the comparison and shows what it wrote on standard error.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace {

struct Command {
  std::string label;
  std::vector<std::string> argv;
};

struct Run {
  double wall_ms = 0;
  long peak_kib = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

// Runs the command once; nothing when it could not be started or did not end with status 0.
bool run_once(const Command& command, const std::string& stderr_file, Run& run) {
  std::vector<char*> argv;
  for (const std::string& arg : command.argv) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    fmt::print(stderr, "side_by_side: cannot run {}: {}\n", argv[0], std::strerror(failed));
    return false;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      fmt::print(stderr, "side_by_side: wait4: {}\n", std::strerror(errno));
      return false;
    }
  }
  const auto end = std::chrono::steady_clock::now();
  run.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
  run.peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "side_by_side: {} ended with status {}; its standard error:\n",
               command.label, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    if (std::FILE* err = std::fopen(stderr_file.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;) {
        std::fwrite(buffer, 1, n, stderr);
      }
      std::fclose(err);
    }
    return false;
  }
  return true;
}

int usage() {
  std::fputs("usage: side_by_side RUNS LABEL COMMAND ARG... [-- LABEL COMMAND ARG...]...\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    return usage();
  }
  const int runs = std::atoi(argv[1]);
  if (runs < 1) {
    return usage();
  }
  std::vector<Command> commands(1);
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      commands.emplace_back();
    } else if (commands.back().label.empty()) {
      commands.back().label = argv[i];
    } else {
      commands.back().argv.emplace_back(argv[i]);
    }
  }
  if (std::any_of(commands.begin(), commands.end(),
                  [](const Command& c) { return c.argv.empty(); })) {
    return usage();
  }

  char stderr_file[] = "/tmp/side-by-side-XXXXXX";
  const int fd = mkstemp(stderr_file);
  if (fd < 0) {
    fmt::print(stderr, "side_by_side: mkstemp: {}\n", std::strerror(errno));
    return 1;
  }
  close(fd);
  const auto fail = [&stderr_file] {
    unlink(stderr_file);
    return 1;
  };

  std::vector<std::vector<Run>> results(commands.size());
  for (int round = -1; round < runs; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      Run run;
      if (!run_once(commands[c], stderr_file, run)) {
        return fail();
      }
      if (round >= 0) {
        results[c].push_back(run);
      }
    }
  }
  unlink(stderr_file);

  std::size_t width = 7;
  for (const Command& command : commands) {
    width = std::max(width, command.label.size());
  }
  fmt::print("{:<{}}  runs  wall ms: median     min     max  peak RSS MiB (median)\n", "command",
             width);
  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::vector<double> walls;
    std::vector<double> peaks;
    for (const Run& run : results[c]) {
      walls.push_back(run.wall_ms);
      peaks.push_back(static_cast<double>(run.peak_kib) / 1024.0);
    }
    fmt::print("{:<{}}  {:4}  {:15.2f} {:7.2f} {:7.2f}  {:12.1f}\n", commands[c].label, width, runs,
               median(walls), *std::min_element(walls.begin(), walls.end()),
               *std::max_element(walls.begin(), walls.end()), median(peaks));
  }
  for (std::size_t c = 1; c < commands.size(); ++c) {
    std::vector<double> ratios;
    for (int r = 0; r < runs; ++r) {
      ratios.push_back(results[c][r].wall_ms / results[0][r].wall_ms);
    }
    fmt::print("{} / {}: {:.2f}x (median of the rounds' ratios)\n", commands[c].label,
               commands[0].label, median(ratios));
  }
  return 0;
}
