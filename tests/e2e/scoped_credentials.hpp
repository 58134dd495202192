#pragma once

// Credentials for the client under test, kept in a kernel-keyring scope of the test's own and
// removed again when the test ends; the user's real entries are never read or written.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "quorvex/keyring.hpp"

namespace quorvex::e2e {

class ScopedCredentials {
 public:
  explicit ScopedCredentials(std::string scope)
      : m_scope(std::move(scope)), m_store(std::make_unique<KernelKeyring>(m_scope)) {}
  ScopedCredentials(const ScopedCredentials&) = delete;
  ScopedCredentials& operator=(const ScopedCredentials&) = delete;

  ~ScopedCredentials() {
    for (std::string_view name : {"username", "password"}) {
      (void)forget(name);  // may never have been written
    }
  }

  // What QUORVEX_KEYRING_SCOPE must hold for the client to find these entries.
  const std::string& scope() const { return m_scope; }

  Result<void> store(std::string_view name, std::string_view secret) {
    auto entry = m_store->entry(k_keyring_service, name);
    if (!entry) {
      return std::unexpected(entry.error());
    }
    return (*entry)->set_password(secret);
  }

  Result<void> forget(std::string_view name) {
    auto entry = m_store->entry(k_keyring_service, name);
    if (!entry) {
      return std::unexpected(entry.error());
    }
    return (*entry)->remove();
  }

 private:
  std::string m_scope;
  std::unique_ptr<KernelKeyring> m_store;
};

}  // namespace quorvex::e2e
