// Allowed: a file beside it and system headers. Refused: the rest of engine/base, named from
// beside it, and a library.
#include <sys/types.h>

#include <boost/asio.hpp>

#include "../text.h"
#include "unique_fd.h"
