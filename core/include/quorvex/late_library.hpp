#pragma once

// Shared libraries that only some runs use (the HTTP and TLS libraries for a DXtrade login, the
// Unicode tables for text that is not ASCII, curses for `watch`), opened on first use instead of
// by the dynamic loader at every start. Each is wrapped by one module of ours, which keeps the
// library's functions in a table of pointers filled from here, and names the library by the file
// name its build found (QUORVEX_..._SONAME, set by CMake).
//
// A table is a struct that declares one member per function with QUORVEX_LATE_MEMBER, and an
// `each` that calls visit(name, member) for every member with QUORVEX_LATE_VISIT; a list of the
// functions written once does both:
//
//   #define ICU_FUNCTIONS(X) X(u_charType) X(u_strToUpper)
//   struct Icu {
//     ICU_FUNCTIONS(QUORVEX_LATE_MEMBER)
//     template <typename Visit> void each(Visit visit) { ICU_FUNCTIONS(QUORVEX_LATE_VISIT) }
//   };
//
// The functions are named as the library's headers name them: a name the headers rename (ICU's
// version suffix) is looked up as renamed.

#include <expected>
#include <string>
#include <string_view>

// The function's own type, taken from the library's declaration without referring to the symbol.
#define QUORVEX_LATE_MEMBER(name) decltype(&::name) name = nullptr;
#define QUORVEX_LATE_VISIT(name) visit(QUORVEX_LATE_TEXT(name), name);
// The name after macro expansion, as text.
#define QUORVEX_LATE_TEXT(name) QUORVEX_LATE_TEXT_OF(name)
#define QUORVEX_LATE_TEXT_OF(name) #name

namespace quorvex {

// An opened library. It is never closed: what it gave stays valid for the life of the process.
class LateLibrary {
 public:
  // Opens `file`, searched for as the dynamic loader searches for a library a program links, and
  // binds every symbol it needs at once. The error is the dynamic loader's own: "error while
  // loading shared libraries: " and its reason, such as "libcurl.so.4: cannot open shared object
  // file: No such file or directory".
  static std::expected<LateLibrary, std::string> open(const char* file);

  // Sets `function` to the library's function `name` (looked for in the libraries it needs too);
  // the error as above, with the reason "FILE: undefined symbol: NAME" when there is none.
  template <typename Function>
  std::expected<void, std::string> find(const char* name, Function*& function) const {
    std::expected<void*, std::string> found = symbol(name);
    if (!found) {
      return std::unexpected(std::move(found.error()));
    }
    function = reinterpret_cast<Function*>(*found);
    return {};
  }

  // Sets every member of `table` (see above), or stops at the first that the library lacks.
  template <typename Table>
  std::expected<void, std::string> find_all(Table& table) const {
    std::expected<void, std::string> found;
    table.each([&](const char* name, auto& function) {
      if (found) {
        found = find(name, function);
      }
    });
    return found;
  }

 private:
  explicit LateLibrary(void* handle) : m_handle(handle) {}
  std::expected<void*, std::string> symbol(const char* name) const;

  void* m_handle;
};

// The table of `file`'s functions, or the error of opening it or of the first function missing.
template <typename Table>
std::expected<Table, std::string> load_late_library(const char* file) {
  std::expected<LateLibrary, std::string> library = LateLibrary::open(file);
  if (!library) {
    return std::unexpected(std::move(library.error()));
  }
  Table table;
  if (std::expected<void, std::string> found = library->find_all(table); !found) {
    return std::unexpected(std::move(found.error()));
  }
  return table;
}

// For a library that a caller without a way to fail cannot do without: writes
// "{program}: {error}" to standard error and ends the process with status 127, as the dynamic
// loader does when a program cannot start for want of a library.
[[noreturn]] void exit_for_missing_library(std::string_view error);

}  // namespace quorvex
