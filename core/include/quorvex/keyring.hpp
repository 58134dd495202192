#pragma once

// The credential store: secrets kept outside the configuration file, found by a service and an
// account name. The real store is the Linux kernel's key retention service; tests and isolated
// runs use their own store or a scoped kernel store so that the user's entries stay untouched.

#include <memory>
#include <string>
#include <string_view>

#include "quorvex/error.hpp"

namespace quorvex {

// The service name of every entry this program keeps.
inline constexpr std::string_view k_keyring_service = "quorvex";

// When set to a non-empty value, the default store keeps its entries apart under that scope, so
// that test and demo runs never read or overwrite the user's real entries.
inline constexpr const char* k_keyring_scope_variable = "QUORVEX_KEYRING_SCOPE";

// One secret of the store. Errors are configuration-kind errors whose message is complete and
// tells the user what to do.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // Creates or replaces the secret.
  virtual Result<void> set_password(std::string_view secret) = 0;
  // Fails when no secret is stored.
  virtual Result<std::string> get_password() = 0;
  // Deletes the secret; an entry that holds none is not an error.
  virtual Result<void> remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // A handle to the entry; nothing is read or written until the handle's calls.
  virtual Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                         std::string_view account) = 0;
};

// The kernel key retention service: "user" keys in the user's persistent keyring when the kernel
// offers one, else in the user keyring, so that later processes of the same user find them.
// Neither outlives a reboot, and an unused persistent keyring expires after a few days (the
// kernel's persistent_keyring_expiry).
//
// A key's description is "service:account", or "service/scope:account" for a scoped store.
class KernelKeyring final : public CredentialStore {
 public:
  // An empty scope addresses the user's real entries.
  explicit KernelKeyring(std::string scope = {});
  // Scoped by QUORVEX_KEYRING_SCOPE when it is set and not empty.
  static KernelKeyring from_environment();

  std::string description(std::string_view service, std::string_view account) const;

  Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                 std::string_view account) override;

 private:
  std::string m_scope;
};

// The process's store: KernelKeyring::from_environment(), made on first use.
CredentialStore& default_credential_store();

// The entry of the default store with service "quorvex" and account `name`.
Result<std::unique_ptr<CredentialEntry>> get_entry(std::string_view name);

}  // namespace quorvex
