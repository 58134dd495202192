#pragma once

// The TOML configuration file. Plain-text credentials found in it are moved into the credential
// store on load, and the file is rewritten without them; a loaded Config never carries them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvex/error.hpp"

namespace quorvex {

class CredentialStore;

enum class BrokerType { DxTrade, Ibkr };

// The TWS API client id of a connection when the configuration names none.
inline constexpr std::int32_t k_default_client_id = 2001;

struct BrokerConfig {
  BrokerType broker_type = BrokerType::DxTrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  // Present only between parsing and the credential migration; always absent after `load`.
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
  std::optional<std::string> id;  // absent: the platform's current account
  bool allow_live = false;
  bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
  bool operator==(const TuiConfig&) const = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;
  bool operator==(const HotkeyBinding&) const = default;
};

// The six bindings a file without a `hotkeys` key gets.
std::vector<HotkeyBinding> default_hotkeys();

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;
  bool operator==(const Config&) const = default;

  // Loads `path`, or default_config_path() when absent, moving credentials into the system's
  // credential store. Written to standard error, each once: a line per key or table that the
  // configuration does not define (it is ignored), with the nearest known key when one is close;
  // that the credentials were moved and the file rewritten, or why they were not.
  static Result<Config> load(const std::optional<std::string>& path);
  // The same with another store (tests, isolated runs). When the default file is missing, the
  // error advises copying the example configuration there, naming `example` as where the example
  // is installed when given; a named `path` that is missing gets no such advice.
  static Result<Config> load(const std::optional<std::string>& path, CredentialStore& store,
                             const std::optional<std::string>& example = std::nullopt);

  // The file text a load writes back after moving credentials out: every value with its default
  // filled in, never `username` or `password`, and comments and unknown keys dropped.
  Result<std::string> to_toml() const;
};

// $XDG_CONFIG_HOME/quorvex/config.toml when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/quorvex/config.toml; fails when neither is usable (HOME unset or not UTF-8).
Result<std::string> default_config_path();

}  // namespace quorvex
