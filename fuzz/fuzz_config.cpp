#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/fakes/memory_keyring.hpp"
#include "quorvex/config.hpp"

namespace {

// A private folder for the files of every run, removed at exit.
class WorkDir {
 public:
  WorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-config-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      __builtin_trap();
    }
    m_path = pattern;
  }
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

const std::filesystem::path& work_dir() {
  static const WorkDir dir;
  return dir.path();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// Any file loads or fails cleanly, a loaded configuration never carries credentials, and what the
// rewrite would write reads back as the same configuration. Credentials go to an in-memory store
// and every rewrite stays inside a private temporary folder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path input = work_dir() / "config.toml";
  const std::filesystem::path copy = work_dir() / "rewritten.toml";
  write_file(input, std::string_view(reinterpret_cast<const char*>(data), size));

  quorvex::testing::MemoryKeyring store;
  auto config = quorvex::Config::load(input.string(), store);
  if (!config) {
    return 0;
  }
  if (config->broker.username || config->broker.password) {
    __builtin_trap();
  }
  auto text = config->to_toml();
  if (!text) {
    __builtin_trap();
  }
  write_file(copy, *text);
  auto again = quorvex::Config::load(copy.string(), store);
  if (!again || again->to_toml() != text) {
    __builtin_trap();
  }
  return 0;
}
