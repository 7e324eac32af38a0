// The application's updater as registered at start-up: the settings it was
// given (the build's own in marrowind; the test programs may replace the
// release address and key, desktop/app/update_overrides.h). The update
// commands build an updater from it for every use.
//
// The application registers it before its managed state and hands it to the
// commands through DesktopApp::updater:
//
//   static const marrowind::UpdateService updater =
//       marrowind::register_updater(marrowind::update::built_in_update_settings());
//   ... DesktopApp{resources, state, emit, &updater}
#pragma once

#include "desktop/update/updater.h"

namespace marrowind {

class UpdateService {
 public:
  explicit UpdateService(update::UpdateSettings settings) : settings_(std::move(settings)) {}

  // An updater for the running installation (read now). Throws
  // update::UpdateError with the reason the settings can't be used.
  update::Updater build() const;

 private:
  update::UpdateSettings settings_;
};

// The service with `settings`. It also hands the children a restart into a
// new version left to this process to the reaper, so call it before the
// application starts any child.
UpdateService register_updater(update::UpdateSettings settings);

}  // namespace marrowind
