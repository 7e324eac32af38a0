// Reading the members of a record the engine wrote itself (a booking journal
// line, a close owed to the logs), each checked for its kind: a missing or
// mistyped member throws std::runtime_error naming it ("missing reason",
// "shares is not a number"), so a damaged record is refused whole.
#pragma once

#include <string>

#include "engine/model/json.h"

namespace quorvane::record_fields {

const ReadJson& required(const ReadJson& record, const char* key);
double number(const ReadJson& record, const char* key);  // finite
long long whole(const ReadJson& record, const char* key);
int count(const ReadJson& record, const char* key);  // 0 to 1,000,000,000
std::string text(const ReadJson& record, const char* key);
bool flag(const ReadJson& record, const char* key);
const ReadJson& object_at(const ReadJson& record, const char* key);
// "mode": true for "paper", false for "live".
bool paper_mode(const ReadJson& record);

}  // namespace quorvane::record_fields
