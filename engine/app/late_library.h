// A shared library quorvane-engine calls but the loader does not load with it: opened with dlopen
// at its first use and kept for the process's life. curl_calls.cpp and crypto_calls.cpp define
// the calls the engine makes of libcurl and libcrypto under the libraries' own names, loading
// them so; linked into the program ahead of everything (CMakeLists.txt), they take those calls,
// and with --as-needed the program does not list the libraries it would load at start. Other
// programs built from the engine's libraries (the server bundle's engine, the tests) do not link
// them and call the libraries directly, as the loader loads them.
//
// Those definitions are hidden (#pragma GCC visibility push(hidden) around them): the program
// never exports them, so the libraries' own calls, and those of the libraries they bring (libssl's
// of libcrypto), stay inside them.
#pragma once

#include <dlfcn.h>

#include <string>

namespace quorvane {

class LateLibrary {
 public:
  // Opens `file` (a soname). `consequence` says what fails without it, for the one log line.
  LateLibrary(const char* file, const char* consequence);

  // `slot` = the library's function `name` (left null when the library has none).
  template <typename Function>
  void take(const char* name, Function& slot) {
    void* symbol = handle_ ? ::dlsym(handle_, name) : nullptr;
    if (symbol == nullptr && handle_ && missing_.empty()) missing_ = name;
    slot = reinterpret_cast<Function>(symbol);
  }

  // True when the library was opened and had every function taken; otherwise logs why (an
  // error), false.
  bool ready() const;

 private:
  const char* file_;
  const char* consequence_;
  void* handle_ = nullptr;
  std::string why_;      // the loader's message when it could not open the file
  std::string missing_;  // the first function not found
};

}  // namespace quorvane
