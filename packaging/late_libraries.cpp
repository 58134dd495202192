// Not installed. quorvex-cli opens some libraries only when a run needs them
// (core/include/quorvex/late_library.hpp); dpkg-shlibdeps, which sets the package's dependencies
// from what its programs link, cannot see those. This shared object links them instead, and refers
// to the function of each that needs the newest version of its package (per the package's symbols
// file), so that packaging/late_depends.cmake can add its dependencies to the package's.

#include <curl/curl.h>
#include <curses.h>
#include <openssl/ssl.h>
#include <unicode/ustring.h>

extern "C" {

// Only the references count: nothing calls these.
extern const void* const quorvex_late_functions[];
const void* const quorvex_late_functions[] = {
    reinterpret_cast<const void*>(&curl_url_get),   // libcurl
    reinterpret_cast<const void*>(&SSL_set1_host),  // libssl
    reinterpret_cast<const void*>(&u_strToUpper),   // libicuuc
    reinterpret_cast<const void*>(&set_escdelay),   // libncursesw
    reinterpret_cast<const void*>(&curs_set),       // libtinfo
};

}  // extern "C"
