#include "desktop/update/update_service.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "desktop/base/child_process.h"
#include "desktop/base/log.h"

namespace marrowind {
namespace {

// The updater logs through spdlog, whose default logger writes to standard
// output, which carries the driver's replies: its lines become desktop log
// lines on standard error instead.
class DesktopLogSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    const std::string_view text(message.payload.data(), message.payload.size());
    write_log_line(message.level >= spdlog::level::warn ? "WARNING" : "INFO", text);
  }
  void flush_() override {}
};

void route_updater_log() {
  static const bool routed = [] {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("marrowind", std::make_shared<DesktopLogSink>()));
    return true;
  }();
  (void)routed;
}

}  // namespace

update::Updater UpdateService::build() const { return update::Updater::build(settings_); }

UpdateService register_updater() {
  route_updater_log();
  // After a restart into a new version, the replaced program's children are ours.
  reap_inherited_children();
  return UpdateService(update::update_settings());
}

}  // namespace marrowind
