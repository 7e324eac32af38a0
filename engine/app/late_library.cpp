#include "engine/app/late_library.h"

#include "engine/base/log.h"

namespace quorvane {

LateLibrary::LateLibrary(const char* file, const char* consequence)
    : file_(file), consequence_(consequence) {
  // Never closed: the libraries keep state (TLS, error queues) for the process.
  handle_ = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* message = ::dlerror();
    why_ = message ? message : std::string(file) + ": cannot be loaded";
  }
}

bool LateLibrary::ready() const {
  if (handle_ && missing_.empty()) return true;
  const std::string why = handle_ ? std::string(file_) + ": no " + missing_ : why_;
  log_main().error("{}: {}", why, consequence_);
  return false;
}

}  // namespace quorvane
