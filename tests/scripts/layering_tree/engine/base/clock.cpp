// Allowed: engine/base itself. Refused: a floor above it.
#include "../model/config.h"
#include "text.h"
