#include "desktop/update/update_service.h"

#include "desktop/base/child_process.h"

namespace marrowind {

update::Updater UpdateService::build() const { return update::Updater::build(settings_); }

UpdateService register_updater(update::UpdateSettings settings) {
  // After a restart into a new version, the replaced program's children are ours.
  reap_inherited_children();
  return UpdateService(std::move(settings));
}

}  // namespace marrowind
