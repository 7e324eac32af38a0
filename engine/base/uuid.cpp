/*
 * uuid_unparse_lower writes 36 characters and a terminating null, hence the 37-byte buffer.
 */
#include "engine/base/uuid.h"

#include <uuid/uuid.h>

namespace quorvane {

std::string random_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace quorvane
