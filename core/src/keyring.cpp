#include "quorvex/keyring.hpp"

#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quorvex {

namespace {

constexpr const char* k_key_type = "user";

std::string os_text(int err) { return std::error_code(err, std::system_category()).message(); }

// What the user can do about a failure, when the error number says more than its text.
std::string_view hint_for(int err) {
  switch (err) {
    case ENOSYS:
    case EPERM:
    case EOPNOTSUPP:
      return "the kernel key retention service is not available to this process";
    case EDQUOT:
      return "the user's kernel key quota is full; `keyctl show @u` lists the keys held";
    case EACCES:
      return "the keyring denied access; the key may belong to another user";
    case EINVAL:
      return "a secret must be 1 to 32767 bytes long";
    default:
      return {};
  }
}

Error store_error(std::string_view action, const std::string& description, int err) {
  std::string_view hint = hint_for(err);
  return Error::config(fmt::format("cannot {} keyring entry \"{}\": {}{}{}{}", action, description,
                                   os_text(err), hint.empty() ? "" : " (", hint,
                                   hint.empty() ? "" : ")"));
}

Error missing_error(const std::string& description) {
  return Error::config(fmt::format(
      "no keyring entry \"{}\" for this user (kernel keyring entries do not survive a reboot "
      "and expire after a few days unused). Run `quorvex-cli login` to store the user name and "
      "password again.",
      description));
}

bool is_gone(int err) { return err == ENOKEY || err == EKEYEXPIRED || err == EKEYREVOKED; }

struct Keyrings {
  key_serial_t target = 0;           // where secrets are stored
  std::vector<key_serial_t> search;  // where they are looked for, in order
};

// A key grants the owner's other processes nothing beyond seeing it; a process may read it only
// when it possesses it, that is when the key hangs below one of the process's own keyrings. Both
// candidate keyrings are therefore linked into this process's keyring before use.
std::expected<Keyrings, int> open_keyrings() {
  Keyrings rings;
  // The persistent keyring outlives the user's sessions; each lookup renews its expiry.
  long persistent = keyctl_get_persistent(static_cast<uid_t>(-1), KEY_SPEC_PROCESS_KEYRING);
  if (persistent >= 0) {
    rings.target = static_cast<key_serial_t>(persistent);
    rings.search.push_back(rings.target);
  }
  // Searched too: it holds the secrets of runs whose kernel had no persistent keyring.
  key_serial_t user = keyctl_get_keyring_ID(KEY_SPEC_USER_KEYRING, 1);
  if (user >= 0 && keyctl_link(user, KEY_SPEC_PROCESS_KEYRING) >= 0) {
    rings.search.push_back(user);
    if (rings.target == 0) {
      rings.target = user;
    }
  } else if (rings.target == 0) {
    return std::unexpected(errno);
  }
  return rings;
}

class KernelEntry final : public CredentialEntry {
 public:
  explicit KernelEntry(std::string description) : m_description(std::move(description)) {}

  Result<void> set_password(std::string_view secret) override {
    auto rings = open_keyrings();
    if (!rings) {
      return std::unexpected(store_error("store", m_description, rings.error()));
    }
    // Replaces the payload of an existing key of the same description in place.
    if (add_key(k_key_type, m_description.c_str(), secret.data(), secret.size(), rings->target) <
        0) {
      return std::unexpected(store_error("store", m_description, errno));
    }
    return {};
  }

  Result<std::string> get_password() override {
    auto rings = open_keyrings();
    if (!rings) {
      return std::unexpected(store_error("read", m_description, rings.error()));
    }
    for (key_serial_t ring : rings->search) {
      long id = keyctl_search(ring, k_key_type, m_description.c_str(), 0);
      if (id < 0) {
        if (is_gone(errno)) {
          continue;
        }
        return std::unexpected(store_error("read", m_description, errno));
      }
      void* buffer = nullptr;
      int size = keyctl_read_alloc(static_cast<key_serial_t>(id), &buffer);
      if (size < 0) {
        return std::unexpected(store_error("read", m_description, errno));
      }
      std::string secret(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
      explicit_bzero(buffer, static_cast<std::size_t>(size));
      std::free(buffer);
      return secret;
    }
    return std::unexpected(missing_error(m_description));
  }

  Result<void> remove() override {
    auto rings = open_keyrings();
    if (!rings) {
      return std::unexpected(store_error("remove", m_description, rings.error()));
    }
    for (key_serial_t ring : rings->search) {
      long id = keyctl_search(ring, k_key_type, m_description.c_str(), 0);
      if (id < 0) {
        if (is_gone(errno)) {
          continue;
        }
        return std::unexpected(store_error("remove", m_description, errno));
      }
      if (keyctl_invalidate(static_cast<key_serial_t>(id)) < 0 && !is_gone(errno)) {
        return std::unexpected(store_error("remove", m_description, errno));
      }
    }
    return {};
  }

 private:
  std::string m_description;
};

}  // namespace

KernelKeyring::KernelKeyring(std::string scope) : m_scope(std::move(scope)) {}

KernelKeyring KernelKeyring::from_environment() {
  const char* scope = std::getenv(k_keyring_scope_variable);
  return KernelKeyring(scope != nullptr ? scope : "");
}

std::string KernelKeyring::description(std::string_view service, std::string_view account) const {
  if (m_scope.empty()) {
    return fmt::format("{}:{}", service, account);
  }
  return fmt::format("{}/{}:{}", service, m_scope, account);
}

Result<std::unique_ptr<CredentialEntry>> KernelKeyring::entry(std::string_view service,
                                                              std::string_view account) {
  if (service.empty() || account.empty()) {
    return std::unexpected(Error::config("a keyring entry needs a service and an account name"));
  }
  return std::make_unique<KernelEntry>(description(service, account));
}

CredentialStore& default_credential_store() {
  static KernelKeyring store = KernelKeyring::from_environment();
  return store;
}

Result<std::unique_ptr<CredentialEntry>> get_entry(std::string_view name) {
  return default_credential_store().entry(k_keyring_service, name);
}

}  // namespace quorvex
