/*
 * Tests PrettyJsonWriter, the indented writer, and JsonTreeWriter, which builds an in-memory
 * document, through the shared JsonOut interface. Each sample is written call by call and must
 * equal the library's dump at indents 2 and 4, with invalid UTF-8 replaced. The tree must equal
 * the original document in member order and number kinds. A NaN or infinity, given directly or
 * inside a whole document, must turn finite() false.
 */
#include "engine/files/pretty_json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/files/json_tree_writer.h"

namespace quorvane {
namespace {

using Json = nlohmann::ordered_json;

// Writes `doc` member by member, the scalars through their typed calls.
void write(JsonOut& out, const Json& doc) {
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
  } else if (doc.is_number_integer()) {
    out.value(doc.get<long long>());
  } else {
    out.value(doc);  // null
  }
}

// The text is the document's dump, and the tree the document itself.
TEST(PrettyJsonWriter, WritesWhatTheDumpGives) {
  // The same kinds of samples as the line-writer test, without the long long minimum and the
  // unsigned 64-bit maximum.
  const Json documents[] = {
      Json::object(),
      Json::array(),
      Json{{"a", 1}},
      Json{{"empty object", Json::object()}, {"empty list", Json::array()}, {"null", nullptr}},
      Json{{"n", Json::array({0.0, -0.0, 1.0, 0.1, 1e21, 1e-7, 5e-324, 1.7976931348623157e308,
                              123456789012345678.0, -42, 9223372036854775807LL})}},
      Json{{"texts",
            Json::array({"", "plain", "quote \" back \\ slash", "\t\n\r\b\f\x01\x1f\x7f",
                         "Ünïcödé ✅ 🏒", "bad \xff\xfe", "cut \xe2\x82", "lone \xc3"})}},
      Json{{"bad \xff key", true}, {"k\"ey", false}},
      Json::array({Json::array({Json::array({Json{{"deep", Json::array({1})}}})}), Json::object()}),
  };
  for (const Json& doc : documents) {
    for (const int indent : {2, 4}) {
      std::string text;
      // The indent is a width in spaces, passed unsigned.
      PrettyJsonWriter out(text, static_cast<unsigned>(indent));
      write(out, doc);
      EXPECT_EQ(text, doc.dump(indent, ' ', false, Json::error_handler_t::replace));
      EXPECT_TRUE(out.finite());
    }
    JsonTreeWriter tree;
    write(tree, doc);
    EXPECT_EQ(tree.document(), doc);  // members in their order, numbers of their kind
    // The dumps are compared too, because an integer and a float of equal value compare equal as
    // values but print differently, as 1 against 1.0.
    EXPECT_EQ(tree.document().dump(-1, ' ', false, Json::error_handler_t::replace),
              doc.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

TEST(PrettyJsonWriter, ANumberThatIsNotFiniteIsNoted) {
  for (const double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    std::string direct;
    PrettyJsonWriter out(direct);
    out.begin_array();
    out.value(bad);
    out.end_array();
    EXPECT_FALSE(out.finite());

    std::string nested;
    PrettyJsonWriter within(nested);
    // A whole document passed as one value is checked for non-finite numbers as well.
    within.value(Json{{"x", Json::array({1, bad})}});
    EXPECT_FALSE(within.finite());
  }
}

}  // namespace
}  // namespace quorvane
