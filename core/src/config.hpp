#pragma once

// The TOML configuration file. Plain-text credentials found in it are moved into the credential
// store on load, and the file is rewritten without them; a loaded Config never carries them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace quorvex {

class CredentialStore;

enum class BrokerType { DxTrade, Ibkr };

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
  // credential store.
  static Result<Config> load(const std::optional<std::string>& path);
  // The same with another store (tests, isolated runs).
  static Result<Config> load(const std::optional<std::string>& path, CredentialStore& store);

  // The file text a load writes back after moving credentials out: every value with its default
  // filled in, never `username` or `password`, and comments and unknown keys dropped.
  Result<std::string> to_toml() const;
};

// $HOME/.config/quorvex/config.toml; fails when HOME is unset or not UTF-8.
Result<std::string> default_config_path();

}  // namespace quorvex
