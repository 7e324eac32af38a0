// Allowed: the venue's own files, by any name.
#include "../venue.h"
#include "engine/venue/kalshi/kalshi_client.h"
#include "kalshi_client.h"
