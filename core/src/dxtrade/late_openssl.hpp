#pragma once

// OpenSSL as Asio's TLS streams and websocket.cpp call it, opened for the first "wss" connection
// instead of at every start. Included only by websocket.cpp, before Asio's and Beast's TLS code:
// every OpenSSL function that code calls is renamed here to a pointer of its own type in the
// global namespace (where Asio's calls, `::SSL_read(...)`, look), which load_openssl() sets. A
// call of a function not listed would refer to OpenSSL itself, which the program does not link:
// the build fails rather than the run.

// OpenSSL's declarations, all of those Asio uses, keep their own names.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/ssl/detail/openssl_types.hpp>

#include "quorvex/error.hpp"
#include "quorvex/late_library.hpp"

#define QUORVEX_OPENSSL_FUNCTIONS(X)        \
  X(BIO_ctrl)                               \
  X(BIO_ctrl_pending)                       \
  X(BIO_free)                               \
  X(BIO_new_bio_pair)                       \
  X(BIO_read)                               \
  X(BIO_write)                              \
  X(ERR_clear_error)                        \
  X(ERR_get_error)                          \
  X(ERR_reason_error_string)                \
  X(SSL_CTX_ctrl)                           \
  X(SSL_CTX_free)                           \
  X(SSL_CTX_get_default_passwd_cb_userdata) \
  X(SSL_CTX_get_ex_data)                    \
  X(SSL_CTX_get_verify_callback)            \
  X(SSL_CTX_load_verify_locations)          \
  X(SSL_CTX_new)                            \
  X(SSL_CTX_set_default_passwd_cb_userdata) \
  X(SSL_CTX_set_default_verify_paths)       \
  X(SSL_CTX_set_ex_data)                    \
  X(SSL_CTX_set_options)                    \
  X(SSL_CTX_set_verify)                     \
  X(SSL_accept)                             \
  X(SSL_connect)                            \
  X(SSL_ctrl)                               \
  X(SSL_free)                               \
  X(SSL_get0_param)                         \
  X(SSL_get_error)                          \
  X(SSL_get_ex_data)                        \
  X(SSL_get_shutdown)                       \
  X(SSL_get_verify_result)                  \
  X(SSL_new)                                \
  X(SSL_read)                               \
  X(SSL_set1_host)                          \
  X(SSL_set_bio)                            \
  X(SSL_set_ex_data)                        \
  X(SSL_set_hostflags)                      \
  X(SSL_shutdown)                           \
  X(SSL_write)                              \
  X(TLS_client_method)                      \
  X(TLS_method)                             \
  X(TLS_server_method)                      \
  X(X509_VERIFY_PARAM_set1_ip_asc)          \
  X(X509_verify_cert_error_string)

#define QUORVEX_OPENSSL_POINTER(name) inline decltype(&::name) quorvex_late_##name = nullptr;
QUORVEX_OPENSSL_FUNCTIONS(QUORVEX_OPENSSL_POINTER)
#undef QUORVEX_OPENSSL_POINTER

namespace quorvex::dxtrade {

// The pointers above as a table for LateLibrary::find_all.
struct LateOpenSsl {
#define QUORVEX_OPENSSL_VISIT(name) visit(#name, ::quorvex_late_##name);
  template <typename Visit>
  void each(Visit visit) {
    QUORVEX_OPENSSL_FUNCTIONS(QUORVEX_OPENSSL_VISIT)
  }
#undef QUORVEX_OPENSSL_VISIT
};

// Opens OpenSSL and sets the pointers, once per process; the WebSocket kind of error, saying which
// library and why, when it cannot. Called before anything of OpenSSL is used.
inline Result<void> load_openssl() {
  static const std::expected<void, std::string> loaded = []() -> std::expected<void, std::string> {
    std::expected<LateLibrary, std::string> library = LateLibrary::open(QUORVEX_LIBSSL_SONAME);
    if (!library) {
      return std::unexpected(std::move(library.error()));
    }
    LateOpenSsl functions;
    return library->find_all(functions);
  }();
  if (!loaded) {
    return std::unexpected(Error::websocket(loaded.error()));
  }
  return {};
}

}  // namespace quorvex::dxtrade

// From here on, each name is its pointer.
#define BIO_ctrl quorvex_late_BIO_ctrl
#define BIO_ctrl_pending quorvex_late_BIO_ctrl_pending
#define BIO_free quorvex_late_BIO_free
#define BIO_new_bio_pair quorvex_late_BIO_new_bio_pair
#define BIO_read quorvex_late_BIO_read
#define BIO_write quorvex_late_BIO_write
#define ERR_clear_error quorvex_late_ERR_clear_error
#define ERR_get_error quorvex_late_ERR_get_error
#define ERR_reason_error_string quorvex_late_ERR_reason_error_string
#define SSL_CTX_ctrl quorvex_late_SSL_CTX_ctrl
#define SSL_CTX_free quorvex_late_SSL_CTX_free
#define SSL_CTX_get_default_passwd_cb_userdata quorvex_late_SSL_CTX_get_default_passwd_cb_userdata
#define SSL_CTX_get_ex_data quorvex_late_SSL_CTX_get_ex_data
#define SSL_CTX_get_verify_callback quorvex_late_SSL_CTX_get_verify_callback
#define SSL_CTX_load_verify_locations quorvex_late_SSL_CTX_load_verify_locations
#define SSL_CTX_new quorvex_late_SSL_CTX_new
#define SSL_CTX_set_default_passwd_cb_userdata quorvex_late_SSL_CTX_set_default_passwd_cb_userdata
#define SSL_CTX_set_default_verify_paths quorvex_late_SSL_CTX_set_default_verify_paths
#define SSL_CTX_set_ex_data quorvex_late_SSL_CTX_set_ex_data
#define SSL_CTX_set_options quorvex_late_SSL_CTX_set_options
#define SSL_CTX_set_verify quorvex_late_SSL_CTX_set_verify
#define SSL_accept quorvex_late_SSL_accept
#define SSL_connect quorvex_late_SSL_connect
#define SSL_ctrl quorvex_late_SSL_ctrl
#define SSL_free quorvex_late_SSL_free
#define SSL_get0_param quorvex_late_SSL_get0_param
#define SSL_get_error quorvex_late_SSL_get_error
#define SSL_get_ex_data quorvex_late_SSL_get_ex_data
#define SSL_get_shutdown quorvex_late_SSL_get_shutdown
#define SSL_get_verify_result quorvex_late_SSL_get_verify_result
#define SSL_new quorvex_late_SSL_new
#define SSL_read quorvex_late_SSL_read
#define SSL_set1_host quorvex_late_SSL_set1_host
#define SSL_set_bio quorvex_late_SSL_set_bio
#define SSL_set_ex_data quorvex_late_SSL_set_ex_data
#define SSL_set_hostflags quorvex_late_SSL_set_hostflags
#define SSL_shutdown quorvex_late_SSL_shutdown
#define SSL_write quorvex_late_SSL_write
#define TLS_client_method quorvex_late_TLS_client_method
#define TLS_method quorvex_late_TLS_method
#define TLS_server_method quorvex_late_TLS_server_method
#define X509_VERIFY_PARAM_set1_ip_asc quorvex_late_X509_VERIFY_PARAM_set1_ip_asc
#define X509_verify_cert_error_string quorvex_late_X509_verify_cert_error_string
