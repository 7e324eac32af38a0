// The application's updater as registered at start-up: the settings this
// build carries (version, release address, signing key), with the test
// replacements QUORVANE_UPDATE_ENDPOINT and QUORVANE_UPDATE_PUBKEY read once
// (each with a warning line). The update commands build an updater from it
// for every use.
//
// The application registers it before its managed state and hands it to the
// commands through DesktopApp::updater:
//
//   static const marrowind::UpdateService updater = marrowind::register_updater();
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

// The service with the settings in effect (built in, or replaced for tests).
// It also hands the children a restart into a new version left to this
// process to the reaper, so call it before the application starts any child.
UpdateService register_updater();

}  // namespace marrowind
