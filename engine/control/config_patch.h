// The request side of PATCH /config, in two steps, each over the 56 settings
// that may change at run time (the settings table's patch list, in the order
// they are tested, applied, logged and returned):
//   type_config_patch   the type layer: a member whose value does not fit its
//                       field's type is a 422 problem; unknown members drop;
//   check_config_patch  every field against its range or word list, before
//                       anything changes: the first failure is a 400 with the
//                       message the user sees.
// The core applies the checked change (engine/change_settings.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/control/request.h"
#include "engine/model/settings_change.h"

namespace quorvane::control {

// The 56 field names in table order.
const std::vector<std::string>& patch_field_names();

// A body member after the type layer: `field` indexes the table. Real and
// whole values are numbers (JSON null stays null: it counts as present).
struct PatchMember {
  std::size_t field;
  Json value;
};
using TypedPatch = std::vector<PatchMember>;

// Throws ValidationError (422). `body` must be a JSON object.
TypedPatch type_config_patch(const Json& body);

// The change the patch asks for, normalised. Throws HttpError(400) with the
// first failing field's message; an empty patch is "No fields provided".
SettingsChange check_config_patch(const TypedPatch& patch);

// The names of the settings in `change`, in table order.
std::vector<std::string> patch_names(const SettingsChange& change);

}  // namespace quorvane::control
