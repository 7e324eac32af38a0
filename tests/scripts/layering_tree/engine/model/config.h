// Allowed: engine/base. Refused: a floor above it.
#pragma once

#include "../base/text.h"
#include "../venue/venue.h"
