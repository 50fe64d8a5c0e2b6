/*
 * Table tests for ParseMediaType: accepted inputs with the reduced type they give, and refused
 * inputs with the exact error message.
 */
#include "apprund/media_type.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel::apprund {
namespace {

TEST(ParseMediaType, TypeInLowerCaseWithoutParameters) {
  struct Case {
    std::string in, want;
  };
  // The quoted a;b shows that a ';' inside quotes does not end a parameter, and a=1; A=1 that a
  // repeated name with the same value is allowed.
  for (const Case& c : std::vector<Case>{
           {"text/plain", "text/plain"},
           {"Text/Plain; charset=UTF-8", "text/plain"},
           {"  application/PDF  ", "application/pdf"},
           {"text/html; charset=\"a;b\"; q=1", "text/html"},
           {"text/plain;", "text/plain"},
           {"text/plain; a=1; A=1", "text/plain"},
       }) {
    std::string type = "unchanged";
    EXPECT_TRUE(ParseMediaType(c.in, &type).ok()) << c.in;
    EXPECT_EQ(type, c.want) << c.in;
  }
}

TEST(ParseMediaType, Refusals) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"", "mime: no media type"},
           {"/plain", "mime: no media type"},
           {"text", "mime: expected slash after first token"},
           {"text/", "mime: expected token after slash"},
           {"text/plain extra", "mime: unexpected content after media subtype"},
           {"text/plain; charset", "mime: invalid media parameter"},
           {"text/plain; charset=\"open", "mime: invalid media parameter"},
           {"text/plain; a=1; a=2", "mime: duplicate parameter name"},
       }) {
    // Seeded with a marker so the last check can tell an untouched output from one cleared on
    // failure.
    std::string type = "unchanged";
    EXPECT_EQ(ParseMediaType(c.in, &type).message(), c.want) << c.in;
    EXPECT_EQ(type, "unchanged");
  }
}

}  // namespace
}  // namespace korvel::apprund
