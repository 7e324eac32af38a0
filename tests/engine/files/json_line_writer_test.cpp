/*
 * Tests JsonLineWriter, the compact one-line writer behind the JsonOut interface, against the
 * library's compact dump with invalid UTF-8 replaced. Each sample document is written three ways:
 * call by call through the recursive write helper, whole as a member value inside an object, and
 * whole as the top value. All three must match the dump. Other tests check the indented
 * PrettyJsonWriter with whole documents nested in a list, and that a NaN or infinity is written as
 * null while finite() turns false.
 */
#include "engine/files/json_line_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/files/pretty_json_writer.h"

namespace quorvane {
namespace {

using Json = nlohmann::ordered_json;

// Writes `doc` member by member, the scalars through their typed calls.
void write(JsonOut& out, const Json& doc) {
  // Recurses so each object, array and scalar reaches the writer through its own call; keys come
  // out in ordered_json insertion order, as the dump gives them.
  if (doc.is_object()) {
    out.begin_object();
    for (const auto& [key, member] : doc.items()) {
      out.key(key);
      write(out, member);
    }
    out.end_object();
  } else if (doc.is_array()) {
    out.begin_array();
    for (const Json& element : doc) write(out, element);
    out.end_array();
  } else if (doc.is_string()) {
    out.value(doc.get_ref<const std::string&>());
  } else if (doc.is_boolean()) {
    out.value(doc.get<bool>());
  } else if (doc.is_number_float()) {
    out.value(doc.get<double>());
  } else if (doc.is_number_integer() && !doc.is_number_unsigned()) {
    out.value(doc.get<long long>());
  } else {
    out.value(doc);  // null, an unsigned number
  }
}

// Samples cover empty containers and null, plus number edges: negative zero, the smallest
// subnormal, the largest double, both long long bounds and the largest unsigned 64-bit value. They
// also include control characters, multi-byte text, truncated or invalid UTF-8 in values and keys,
// and nesting four levels deep.
const Json kDocuments[] = {
    Json::object(),
    Json::array(),
    Json{{"a", 1}},
    Json{{"empty object", Json::object()}, {"empty list", Json::array()}, {"null", nullptr}},
    Json{{"n", Json::array({0.0, -0.0, 1.0, 0.1, 1e21, 1e-7, 5e-324, 1.7976931348623157e308,
                            123456789012345678.0, -42, 9223372036854775807LL,
                            std::numeric_limits<long long>::min(), 18446744073709551615ULL})}},
    Json{{"texts",
          Json::array({"", "plain", "quote \" back \\ slash", "\t\n\r\b\f\x01\x1f\x7f",
                       "Ünïcödé ✅ 🏒", "bad \xff\xfe", "cut \xe2\x82", "lone \xc3"})}},
    Json{{"bad \xff key", true}, {"k\"ey", false}},
    Json::array({Json::array({Json::array({Json{{"deep", Json::array({1})}}})}), Json::object()}),
};

std::string dumped(const Json& doc, int indent) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing, so
  // the bad-byte samples still give a reference text.
  return doc.dump(indent, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonLineWriter, WritesWhatTheDumpGives) {
  for (const Json& doc : kDocuments) {
    std::string typed;
    JsonLineWriter out(typed);
    write(out, doc);
    EXPECT_EQ(typed, dumped(doc, -1));
    // No sample holds NaN or infinity, so finite() must stay true.
    EXPECT_TRUE(out.finite());

    // A whole document given at once, inside an object, and as the top value.
    std::string nested;
    JsonLineWriter within(nested);
    within.begin_object();
    within.key("first");
    within.value(1);
    within.key("doc");
    within.value(doc);
    within.end_object();
    EXPECT_EQ(nested, dumped(Json{{"first", 1}, {"doc", doc}}, -1));
    std::string whole;
    JsonLineWriter top(whole);
    top.value(doc);
    EXPECT_EQ(whole, dumped(doc, -1));
  }
}

// A document given whole to the indented writer is indented at its place.
TEST(JsonLineWriter, APrettyWriterIndentsAWholeDocumentAtItsPlace) {
  for (const Json& doc : kDocuments) {
    std::string nested;
    PrettyJsonWriter within(nested);
    within.begin_object();
    within.key("list");
    within.begin_array();
    within.value(doc);
    within.value(doc);
    within.end_array();
    within.end_object();
    // The reference uses indent 2, so the writer built without an indent indents by 2 and must
    // indent a whole document to its depth inside the list.
    EXPECT_EQ(nested, dumped(Json{{"list", Json::array({doc, doc})}}, 2));
    EXPECT_TRUE(within.finite());
  }
}

TEST(JsonLineWriter, ANumberThatIsNotFiniteIsNoted) {
  for (const double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    std::string direct;
    JsonLineWriter out(direct);
    out.begin_array();
    // A non-finite double is written as null, as the dump writes it, and finite() records that it
    // happened.
    out.value(bad);
    out.end_array();
    EXPECT_FALSE(out.finite());
    EXPECT_EQ(direct, "[null]");

    std::string nested;
    JsonLineWriter within(nested);
    // The same holds when the bad number sits inside a whole document passed as one value.
    within.value(Json{{"x", Json::array({1, bad})}});
    EXPECT_FALSE(within.finite());
    EXPECT_EQ(nested, R"({"x":[1,null]})");
  }
}

}  // namespace
}  // namespace quorvane
