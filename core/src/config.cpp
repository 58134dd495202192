/*
 * Reads the TOML configuration into a Config, writes a Config back as TOML, and moves broker
 * credentials out of the file into a credential store. Loading finds the file, checks that it is
 * UTF-8 and parses it. It warns about every key no table defines, then reads the known keys
 * through Fields, which keeps only the first content error. When both a username and a password
 * are present, they are stored in the keyring and the file is rewritten from the Config without
 * them, through a temporary file and a rename. The returned Config never carries them.
 */
#include "quorvex/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "quorvex/debug.hpp"
#include "quorvex/keyring.hpp"
#include "quorvex/suggest.hpp"
#include "quorvex/text.hpp"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// The system's message for an errno value, used in the file errors below.
std::string os_text(int err) { return std::error_code(err, std::system_category()).message(); }

// ---- Reading -----------------------------------------------------------------------------------

std::string_view type_name(const toml::node& node) {
  // The word an error message uses for what it found instead, as in "expected a string, found an
  // integer".
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a float";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// Typed reads of one table's keys. Absent keys read as nullopt; the first content error is kept in
// the shared `error`, and later reads after it return nullopt.
class Fields {
 public:
  // `error` is shared by every Fields of one load, so the first problem anywhere in the file is
  // the one reported; `name` prefixes key paths and is empty for the top level.
  Fields(const toml::table& table, std::string name, std::string& error)
      : m_table(table), m_name(std::move(name)), m_error(error) {}

  std::optional<std::string> string(std::string_view key) {
    const toml::node* node = find(key);
    if (node == nullptr) {
      return std::nullopt;
    }
    if (const auto* value = node->as_string()) {
      return value->get();
    }
    return fail(key, *node, "a string");
  }

  std::optional<bool> boolean(std::string_view key) {
    const toml::node* node = find(key);
    if (node == nullptr) {
      return std::nullopt;
    }
    if (const auto* value = node->as_boolean()) {
      return value->get();
    }
    return fail(key, *node, "a boolean");
  }

  // Integers and floats alike.
  std::optional<double> number(std::string_view key) {
    // An integer such as `quantity = 2` reads as 2.0, so the file may write whole numbers either
    // way.
    const toml::node* node = find(key);
    if (node == nullptr) {
      return std::nullopt;
    }
    if (const auto* value = node->as_floating_point()) {
      return value->get();
    }
    if (const auto* value = node->as_integer()) {
      return static_cast<double>(value->get());
    }
    return fail(key, *node, "a number");
  }

  // Only TOML integers are taken. A float is reported by its type, and an integer outside [min,
  // max] by its value: client_id = 3000000000 gives "expected a 32-bit signed integer, found
  // 3000000000".
  std::optional<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max,
                                      std::string_view expected) {
    const toml::node* node = find(key);
    if (node == nullptr) {
      return std::nullopt;
    }
    const auto* value = node->as_integer();
    if (value == nullptr) {
      return fail(key, *node, expected);
    }
    if (value->get() < min || value->get() > max) {
      return fail(key, *node, expected, std::to_string(value->get()));
    }
    return value->get();
  }

  // A key present with another type sets the error and returns nullptr, which callers then treat
  // like an absent table.
  const toml::table* table(std::string_view key) {
    const toml::node* node = find(key);
    if (node == nullptr) {
      return nullptr;
    }
    if (const auto* value = node->as_table()) {
      return value;
    }
    fail(key, *node, "a table");
    return nullptr;
  }

  const toml::array* array(std::string_view key) {
    const toml::node* node = find(key);
    if (node == nullptr) {
      return nullptr;
    }
    if (const auto* value = node->as_array()) {
      return value;
    }
    fail(key, *node, "an array");
    return nullptr;
  }

  // A missing value sets the error and returns T{} only as a placeholder; read_config discards the
  // whole result once the error is set.
  template <typename T>
  T required(std::optional<T> value, std::string_view key) {
    if (!value) {
      set_error(fmt::format("missing key `{}`", path(key)));
      return T{};
    }
    return std::move(*value);
  }

  // Keeps the first message only; later ones are dropped.
  void set_error(std::string message) {
    if (m_error.empty()) {
      m_error = std::move(message);
    }
  }

  // "broker" and "base_url" give "broker.base_url"; the top level gives the bare key.
  std::string path(std::string_view key) const {
    return m_name.empty() ? std::string(key) : fmt::format("{}.{}", m_name, key);
  }

 private:
  // Once any error is set every lookup finds nothing, so later reads return nullopt or nullptr
  // without adding errors.
  const toml::node* find(std::string_view key) const {
    return m_error.empty() ? m_table.get(key) : nullptr;
  }

  // `found` replaces the type word when the value itself is the problem, such as an out-of-range
  // integer; the line is the value's line in the file.
  std::nullopt_t fail(std::string_view key, const toml::node& node, std::string_view expected,
                      std::string found = {}) {
    set_error(fmt::format("`{}` at line {}: expected {}, found {}", path(key),
                          node.source().begin.line, expected,
                          found.empty() ? std::string(type_name(node)) : found));
    return std::nullopt;
  }

  const toml::table& m_table;
  std::string m_name;
  std::string& m_error;
};

// Exact, case-sensitive match: "IBKR" is unknown.
std::optional<BrokerType> broker_type_from(std::string_view text) {
  if (text == "dxtrade") {
    return BrokerType::DxTrade;
  }
  if (text == "ibkr") {
    return BrokerType::Ibkr;
  }
  return std::nullopt;
}

// Every type other than Ibkr is written as "dxtrade", the inverse of broker_type_from.
std::string_view broker_type_name(BrokerType type) {
  return type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
}

void read_broker(Fields& fields, BrokerConfig& broker) {
  // An absent broker_type leaves the field at its default; an unknown one is an error naming both
  // accepted words.
  if (auto type = fields.string("broker_type")) {
    if (auto known = broker_type_from(*type)) {
      broker.broker_type = *known;
    } else {
      fields.set_error(
          fmt::format("`{}`: unknown broker type \"{}\", expected \"dxtrade\" or \"ibkr\"",
                      fields.path("broker_type"), *type));
    }
  }
  broker.base_url = fields.required(fields.string("base_url"), "base_url");
  broker.gateway_address = fields.string("gateway_address");
  // The int32 range is checked before the narrowing cast, so the cast never loses bits.
  if (auto id =
          fields.integer("client_id", std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max(), "a 32-bit signed integer")) {
    broker.client_id = static_cast<std::int32_t>(*id);
  }
  broker.username = fields.string("username");
  broker.password = fields.string("password");
}

// Each entry must be a table with a string key and action; quantity and price_offset are optional
// numbers. Bindings read before an error stay in `out`, but read_config then returns the error
// instead of the config.
void read_hotkeys(const toml::array& array, std::string& error, std::vector<HotkeyBinding>& out) {
  // Stops at the first error, including one an earlier entry's Fields set; the name "hotkeys[2]"
  // gives paths like "hotkeys[2].key".
  for (std::size_t i = 0; i < array.size() && error.empty(); ++i) {
    std::string name = fmt::format("hotkeys[{}]", i);
    const auto* table = array[i].as_table();
    if (table == nullptr) {
      error = fmt::format("`{}` at line {}: expected a table, found {}", name,
                          array[i].source().begin.line, type_name(array[i]));
      return;
    }
    Fields fields(*table, std::move(name), error);
    HotkeyBinding binding;
    binding.key = fields.required(fields.string("key"), "key");
    binding.action = fields.required(fields.string("action"), "action");
    binding.quantity = fields.number("quantity");
    binding.price_offset = fields.number("price_offset");
    out.push_back(std::move(binding));
  }
}

// The keys each table defines; anything else is ignored, with a note.
constexpr std::string_view k_top_keys[] = {"broker", "account", "tui", "hotkeys", "theme"};
// These lists only feed the unknown-key notes, while the readers above ask for keys by their own
// literals, so a key added to one must be added to the other.
constexpr std::string_view k_broker_keys[] = {"broker_type", "gateway_address", "base_url",
                                              "client_id",   "username",        "password"};
constexpr std::string_view k_account_keys[] = {"id", "allow_live"};
constexpr std::string_view k_tui_keys[] = {"refresh_ms", "debug_log"};
constexpr std::string_view k_hotkey_keys[] = {"key", "action", "quantity", "price_offset"};

// A line about a key, and the line of the file it is about.
struct KeyNote {
  // The file line the note is sorted by.
  std::uint32_t line;
  std::string text;
};

// One note per key of `table` that is not `known`, naming the nearest known key when one is close.
void note_unknown_keys(const toml::table& table, std::string_view name,
                       std::span<const std::string_view> known, std::vector<KeyNote>& notes) {
  for (const auto& [key, node] : table) {
    const std::string_view text = key.str();
    if (std::find(known.begin(), known.end(), text) != known.end()) {
      continue;
    }
    const std::uint32_t line = key.source().begin.line;
    std::string note =
        fmt::format("unknown {} `{}{}{}` at line {} is ignored", node.is_table() ? "table" : "key",
                    name, name.empty() ? "" : ".", text, line);
    // The suggestion is added only when nearest_name returns one for this key.
    if (const auto near = nearest_name(text, known)) {
      note += fmt::format("; did you mean `{}{}{}`?", name, name.empty() ? "" : ".", *near);
    }
    notes.push_back(KeyNote{line, std::move(note)});
  }
}

// The keys that no table of `root` defines, in the order of the file.
std::vector<std::string> unknown_keys(const toml::table& root) {
  std::vector<KeyNote> notes;
  note_unknown_keys(root, "", k_top_keys, notes);
  // A broker, account or tui value that is not a table is skipped here; read_config reports its
  // type.
  const auto table_named = [&](std::string_view key) { return root.get_as<toml::table>(key); };
  if (const toml::table* broker = table_named("broker")) {
    note_unknown_keys(*broker, "broker", k_broker_keys, notes);
  }
  if (const toml::table* account = table_named("account")) {
    note_unknown_keys(*account, "account", k_account_keys, notes);
  }
  if (const toml::table* tui = table_named("tui")) {
    note_unknown_keys(*tui, "tui", k_tui_keys, notes);
  }
  // Entries that are not tables get no notes; read_hotkeys reports them.
  if (const toml::array* hotkeys = root.get_as<toml::array>("hotkeys")) {
    for (std::size_t i = 0; i < hotkeys->size(); ++i) {
      if (const toml::table* binding = (*hotkeys)[i].as_table()) {
        note_unknown_keys(*binding, fmt::format("hotkeys[{}]", i), k_hotkey_keys, notes);
      }
    }
  }
  // Notes are gathered table by table, so a stable sort on the line puts them in file order, while
  // keys on the same line keep their gathering order.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const KeyNote& a, const KeyNote& b) { return a.line < b.line; });
  std::vector<std::string> lines;
  lines.reserve(notes.size());
  for (KeyNote& note : notes) {
    lines.push_back(std::move(note.text));
  }
  return lines;
}

// The configuration in `root`, with `username` and `password` still in it; or the first problem.
std::expected<Config, std::string> read_config(const toml::table& root) {
  std::string error;
  Config config;
  Fields top(root, "", error);

  // The broker table is the only required one, and without it reading stops at once. When `broker`
  // exists but is not a table, the type error set by table() is kept and this message is dropped.
  const toml::table* broker = top.table("broker");
  if (broker == nullptr) {
    top.set_error("missing table `broker`");
    return std::unexpected(error);
  }
  Fields broker_fields(*broker, "broker", error);
  read_broker(broker_fields, config.broker);

  if (const toml::table* account = top.table("account")) {
    Fields fields(*account, "account", error);
    config.account.id = fields.string("id");
    // allow_live is false unless the file says true.
    config.account.allow_live = fields.boolean("allow_live").value_or(false);
  }
  if (const toml::table* tui = top.table("tui")) {
    Fields fields(*tui, "tui", error);
    // refresh_ms defaults to 100; a negative value is an error, so the cast to unsigned never
    // wraps.
    config.tui.refresh_ms = static_cast<std::uint64_t>(
        fields
            .integer("refresh_ms", 0, std::numeric_limits<std::int64_t>::max(),
                     "a non-negative integer")
            .value_or(100));
    config.tui.debug_log = fields.string("debug_log");
  }
  // A hotkeys array replaces whatever list Config starts with, even when the array is empty;
  // without the key that list stays.
  if (const toml::array* hotkeys = top.array("hotkeys")) {
    config.hotkeys.clear();
    read_hotkeys(*hotkeys, error, config.hotkeys);
  }
  config.theme = top.string("theme");

  // Any error from any table, set once and kept, turns the whole result into that message.
  if (!error.empty()) {
    return std::unexpected(error);
  }
  return config;
}

// The configuration in `text`, or the first problem; `unknown` gets a line per key that no table
// defines, even when reading fails, since a misspelt key may be why it failed.
std::expected<Config, std::string> parse_config(std::string_view text,
                                                std::vector<std::string>& unknown) {
  // toml::parse throws on a syntax error; the message keeps the parser's description and the
  // position it reports.
  try {
    const toml::table root = toml::parse(text);
    unknown = unknown_keys(root);
    return read_config(root);
  } catch (const toml::parse_error& e) {
    return std::unexpected(fmt::format("{} at line {}, column {}", e.description(),
                                       e.source().begin.line, e.source().begin.column));
  }
}

// ---- Writing -----------------------------------------------------------------------------------

std::string toml_string(const std::string& text) {
  // toml++ formats the value as a quoted, escaped TOML string; allow_unicode_strings leaves
  // non-ASCII characters as they are rather than as escapes.
  std::ostringstream out;
  out << toml::toml_formatter{toml::value<std::string>{text},
                              toml::format_flags::allow_unicode_strings};
  return out.str();
}

// The shortest text that reads back as the same double, always in float syntax.
std::string toml_float(double value) {
  std::string text = fmt::format("{}", value);
  // fmt prints 1.0 as "1", which TOML would read as an integer, so ".0" is added; "0.05", "1e+20",
  // "inf" and "nan" already read as floats and stay as they are.
  if (text.find_first_of(".en") == std::string::npos) {
    text += ".0";
  }
  return text;
}

// Appends TOML text line by line; headers after the first get a blank line before them.
class TomlWriter {
 public:
  void table(std::string_view header) {
    if (!m_text.empty()) {
      m_text += '\n';
    }
    m_text += header;
    m_text += '\n';
  }
  void raw(std::string_view key, std::string_view value) {
    m_text += fmt::format("{} = {}\n", key, value);
  }
  // The optional overloads write nothing for nullopt, so absent settings are left out of the file
  // rather than written empty.
  void put(std::string_view key, const std::optional<std::string>& value) {
    if (value) {
      raw(key, toml_string(*value));
    }
  }
  void put(std::string_view key, const std::optional<double>& value) {
    if (value) {
      raw(key, toml_float(*value));
    }
  }
  std::string take() { return std::move(m_text); }

 private:
  std::string m_text;
};

// ---- Files -------------------------------------------------------------------------------------

std::expected<std::string, int> read_file(const std::string& path) {
  // Reads the whole file in 64 KiB chunks, retrying reads interrupted by a signal; on failure
  // returns the errno, taken before close can change it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errno);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// write may take only part of the text, so the rest is written again until none is left; returns 0
// or the errno.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Replaces `target` so that a crash at any moment leaves either the old or the new file whole: the
// text goes to a temporary file beside it, reaches the disk, and is renamed over the target.
// Returns 0 or the error number.
int replace_file(const fs::path& target, std::string_view text, mode_t mode) {
  fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The temporary file sits in the target's directory, as ".config.toml.XXXXXX" beside
  // config.toml, so the rename stays within one file system; mkostemp fills in the X's and creates
  // the file exclusively.
  std::string temp = (dir / fmt::format(".{}.XXXXXX", target.filename().string())).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  // The file gets the old file's permission bits; the mask drops the file-type bits that stat's
  // st_mode also carries.
  int err = ::fchmod(fd, mode & 07777) == 0 ? 0 : errno;
  if (err == 0) {
    err = write_all(fd, text);
  }
  // The data reaches the disk before the rename, so the name never points at a file whose contents
  // are still only in memory.
  if (err == 0 && ::fsync(fd) != 0) {
    err = errno;
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
  }
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    err = errno;
  }
  // On any failure the temporary file is removed and the target is untouched.
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  // Makes the rename itself durable; the file is already whole either way.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return 0;
}

// The store's own error text when `secret` cannot be stored under `account`.
std::optional<std::string> store_secret(CredentialStore& store, std::string_view account,
                                        const std::string& secret) {
  // Each secret is stored under the keyring service name, with `account` as its entry name.
  auto entry = store.entry(k_keyring_service, account);
  if (!entry) {
    return entry.error().message();
  }
  if (auto stored = (*entry)->set_password(secret); !stored) {
    return stored.error().message();
  }
  return std::nullopt;
}

// Why a credential move stopped, in the words of one line on standard error.
struct MigrationFailure {
  bool keyring = false;  // else the file could not be rewritten
  std::string reason;
};

// Moves the credentials into the store and rewrites the file at `path` (whose permission bits are
// `mode`) without them. The user name may stay stored when the password could not be.
std::optional<MigrationFailure> migrate_credentials(const std::string& path, mode_t mode,
                                                    const Config& config,
                                                    const std::string& username,
                                                    const std::string& password,
                                                    CredentialStore& store) {
  // The username is stored before the password; the file is rewritten only after both are stored.
  for (const auto& [account, secret] :
       {std::pair<std::string_view, const std::string&>{"username", username},
        {"password", password}}) {
    if (auto refused = store_secret(store, account, secret)) {
      return MigrationFailure{true,
                              fmt::format("Failed to save {} to keyring: {}", account, *refused)};
    }
  }

  // Through a symlink the file it points at is rewritten, not the link replaced by a copy.
  std::error_code ec;
  // When the path cannot be resolved, the path as given is used.
  fs::path target = fs::canonical(path, ec);
  if (ec) {
    target = path;
  }
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      return MigrationFailure{false, fmt::format("Failed to create config directory {}: {}",
                                                 target.parent_path().string(), ec.message())};
    }
  }
  // The new text comes from `config` alone, which the caller has already stripped of the
  // credentials, so only the keys Config knows are written.
  auto text = config.to_toml();
  if (!text) {
    return MigrationFailure{false, text.error().message()};
  }
  // The message names the path as the user gave it, not the resolved one.
  if (int err = replace_file(target, *text, mode); err != 0) {
    return MigrationFailure{false, fmt::format("Failed to write {}: {}", path, os_text(err))};
  }
  return std::nullopt;
}

// One line on standard error: loading goes on, but the user must learn what happened to the file
// (a plain-text secret still in it, a key that means nothing).
void warn(const std::string& line) { write_stderr_line(line); }

}  // namespace

// Each entry gives key, action, quantity and price_offset in that order; nullopt means the binding
// has no such number, as an absent key does when read.
std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<std::string> default_config_path() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/' && is_valid_utf8(xdg)) {
    return (fs::path(xdg) / "quorvex" / "config.toml").string();
  }
  // Otherwise the file is $HOME/.config/quorvex/config.toml, e.g.
  // /home/u/.config/quorvex/config.toml; without a usable HOME there is no path at all.
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) {
    return std::unexpected(Error::config("Cannot determine home directory"));
  }
  return (fs::path(home) / ".config" / "quorvex" / "config.toml").string();
}

// Loads with default_credential_store() as the place credentials move to.
Result<Config> Config::load(const std::optional<std::string>& path) {
  return load(path, default_credential_store());
}

Result<Config> Config::load(const std::optional<std::string>& path, CredentialStore& store,
                            const std::optional<std::string>& example) {
  std::string file;
  if (path) {
    file = *path;
  } else {
    auto fallback = default_config_path();
    if (!fallback) {
      return std::unexpected(std::move(fallback.error()));
    }
    file = std::move(*fallback);
  }

  struct stat info {};
  // A path with a NUL byte cannot be passed to stat whole, so it counts as not found; stat also
  // gives the mode the rewritten file will keep.
  if (file.find('\0') != std::string::npos || ::stat(file.c_str(), &info) != 0) {
    // A path the user named is most likely mistyped: copying the example there would not help.
    if (path) {
      return std::unexpected(Error::config(fmt::format("Config file not found: {}", file)));
    }
    std::string message =
        fmt::format("Config file not found: {}. Copy config.example.toml to {}", file, file);
    if (example) {
      message += fmt::format(" (the example is installed as {})", *example);
    }
    return std::unexpected(Error::config(std::move(message)));
  }
  auto text = read_file(file);
  if (!text) {
    return std::unexpected(
        Error::config(fmt::format("Failed to read {}: {}", file, os_text(text.error()))));
  }
  // Invalid UTF-8 is refused before parsing, since TOML documents must be UTF-8.
  if (!is_valid_utf8(*text)) {
    return std::unexpected(
        Error::config(fmt::format("Failed to read {}: the file is not valid UTF-8", file)));
  }
  std::vector<std::string> unknown;
  auto parsed = parse_config(*text, unknown);
  // Each warning line is prefixed with the file's path.
  for (const std::string& line : unknown) {
    warn(fmt::format("{}: {}", file, line));
  }
  if (!parsed) {
    return std::unexpected(
        Error::config(fmt::format("Failed to parse {}: {}", file, parsed.error())));
  }

  // The credentials are always taken out of the returned Config, whether or not they move to the
  // keyring; an empty string counts as absent.
  Config config = std::move(*parsed);
  const std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  const std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  const bool has_username = username && !username->empty();
  const bool has_password = password && !password->empty();
  if (has_username && has_password) {
    // A failed move leaves the file as it was; the next load tries again.
    if (auto failed =
            migrate_credentials(file, info.st_mode, config, *username, *password, store)) {
      warn(failed->keyring
               ? fmt::format("Could not move the credentials into the keyring: {}", failed->reason)
               : fmt::format("Could not move the credentials out of {}: {}", file, failed->reason));
    } else {
      warn(fmt::format("Moved the credentials into the kernel keyring and rewrote {}", file));
    }
  } else if (has_username != has_password) {
    // Only one of the two is present, so nothing is moved and the file is left as it is.
    warn(
        fmt::format("The credentials in {} stay there: [broker] needs both username and "
                    "password to move them into the keyring. `quorvex-cli login` stores them "
                    "without the file.",
                    file));
  }
  return config;
}

Result<std::string> Config::to_toml() const {
  // refresh_ms is unsigned but TOML integers are signed 64-bit, so a larger value cannot be
  // written.
  if (tui.refresh_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(Error::config(fmt::format(
        "Failed to serialize config: `tui.refresh_ms` {} is too large for a TOML integer",
        tui.refresh_ms)));
  }
  TomlWriter out;
  out.put("theme", theme);
  // An empty list must stay explicit, or the next load would bring back the default bindings;
  // top-level keys go before the first table.
  if (hotkeys.empty()) {
    out.raw("hotkeys", "[]");
  }

  // broker_type and base_url are always written; gateway_address and client_id only when set.
  out.table("[broker]");
  out.raw("broker_type", toml_string(std::string(broker_type_name(broker.broker_type))));
  out.raw("base_url", toml_string(broker.base_url));
  out.put("gateway_address", broker.gateway_address);
  if (broker.client_id) {
    out.raw("client_id", std::to_string(*broker.client_id));
  }

  out.table("[account]");
  out.put("id", account.id);
  // allow_live and refresh_ms are always written, so a reload gets back the same values rather
  // than the defaults.
  out.raw("allow_live", account.allow_live ? "true" : "false");

  out.table("[tui]");
  out.raw("refresh_ms", std::to_string(tui.refresh_ms));
  out.put("debug_log", tui.debug_log);

  // Each binding becomes one [[hotkeys]] table in list order, which read_hotkeys reads back in the
  // same order.
  for (const HotkeyBinding& binding : hotkeys) {
    out.table("[[hotkeys]]");
    out.raw("key", toml_string(binding.key));
    out.raw("action", toml_string(binding.action));
    out.put("quantity", binding.quantity);
    out.put("price_offset", binding.price_offset);
  }
  return out.take();
}

}  // namespace quorvex
