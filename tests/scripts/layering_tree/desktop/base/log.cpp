// Allowed: the OS helpers. Refused: the rest of the engine, by a path that climbs to it.
#include "../../engine/base/os/unique_fd.h"
#include "../../engine/base/text.h"
