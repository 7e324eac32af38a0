// Random version-4 UUIDs (libuuid), e.g. for the exchange's client order ids.
#pragma once

#include <string>

namespace quorvane {

// A fresh random UUID in its lower-case text form
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string random_uuid_v4();

}  // namespace quorvane
