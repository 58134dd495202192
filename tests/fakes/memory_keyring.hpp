/*
 * Keeps credentials in a map inside the store, so tests can read or seed `secrets` directly, and
 * lets a test make lookups or writes fail per account name. `entry()` hands out an `Entry` that
 * refers back to the store and its (service, account) key, and every read, write and removal on
 * that entry goes to the store's shared map.
 */
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quorvex/error.hpp"
#include "quorvex/keyring.hpp"

namespace quorvex::testing {

// A credential store in memory that can be told to fail, per account name.
class MemoryKeyring final : public CredentialStore {
 public:
  // (service, account) -> secret
  std::map<std::pair<std::string, std::string>, std::string> secrets;
  // `std::less<>` makes both sets transparent, so `contains()` can take a `string_view` account
  // without building a string. Both sets match the account only, whatever the service.
  std::set<std::string, std::less<>> failing_entries;  // entry() fails
  std::set<std::string, std::less<>> failing_writes;   // set_password() fails

  Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                 std::string_view account) override {
    // A failing account returns a config error before any entry exists, so the test never gets a
    // handle for that account.
    if (failing_entries.contains(account)) {
      return std::unexpected(Error::config(fmt::format("no entry for {}", account)));
    }
    return std::make_unique<Entry>(*this, std::string(service), std::string(account));
  }

 private:
  class Entry final : public CredentialEntry {
   public:
    // Holds a reference to the store, so an entry must not outlive the `MemoryKeyring` that made
    // it.
    Entry(MemoryKeyring& store, std::string service, std::string account)
        : m_store(store), m_key(std::move(service), std::move(account)) {}

    Result<void> set_password(std::string_view secret) override {
      // The check comes before the write, so a failed write leaves any earlier secret for this key
      // in place.
      if (m_store.failing_writes.contains(m_key.second)) {
        return std::unexpected(Error::config(fmt::format("cannot store {}", m_key.second)));
      }
      // Writing to a key that already has a secret replaces it.
      m_store.secrets[m_key] = std::string(secret);
      return {};
    }
    Result<std::string> get_password() override {
      auto found = m_store.secrets.find(m_key);
      // A key that was never set, or was removed, reads as a config error rather than an empty
      // secret.
      if (found == m_store.secrets.end()) {
        return std::unexpected(Error::config(fmt::format("no secret for {}", m_key.second)));
      }
      return found->second;
    }
    Result<void> remove() override {
      // Erasing a key that has no secret still succeeds.
      m_store.secrets.erase(m_key);
      return {};
    }

   private:
    MemoryKeyring& m_store;
    std::pair<std::string, std::string> m_key;
  };
};

}  // namespace quorvex::testing
