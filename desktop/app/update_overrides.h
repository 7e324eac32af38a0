// The updater's settings for the test programs (marrowind-driver and the
// window's test builds): the built-in ones, with QUORVANE_UPDATE_ENDPOINT
// and QUORVANE_UPDATE_PUBKEY, when set and not empty, replacing the release
// address and the release key, each with a warning line. Tests point the
// updater at a release server of their own this way.
//
// marrowind never links this: the shipped window trusts only the address
// and key it was built with.
#pragma once

#include "desktop/update/update_settings.h"

namespace marrowind {

update::UpdateSettings update_settings_with_overrides();

}  // namespace marrowind
