// Refused: a particular venue, named from beside this file, and the desktop.
#include "../desktop/base/log.h"
#include "venue/kalshi/kalshi_client.h"
