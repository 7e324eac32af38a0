// Allowed: the venue contract. Refused: the particular venue, the control interface and the
// loop's own files, however the name is written, a file outside the checkout and a name given
// by a macro.
// clang-format off
#include "../venue/venue.h"
#include "../venue/kalshi/kalshi_client.h"
#include "./../venue//kalshi/kalshi_client.h"
  #  include   "engine/venue/kalshi/kalshi_client.h"
#include <engine/venue/kalshi/kalshi_client.h>
#include "../control/route_table.h"
#include "../tick_math.h"
#include "../../../../outside.h"
#include KALSHI_CLIENT_HEADER
// clang-format on
