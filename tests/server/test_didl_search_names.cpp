// Search on file names as the answers list them: contains and
// doesNotContain on res@tarvo:filename against a reference matcher written
// here, over the named cases and random names and operands.  A part is
// found in the listed form of a name, or, for an operand that is itself a
// listed form, as the bytes it stands for.
#include <vennard/didl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <tarvo_util/xml.h>

#include "didl_test.h"

using didl_test::object_ptr;
using didl_test::parse;

namespace {

// The form in which the answers list a name: as it is when XML can carry
// it, else "%" and its bytes with "%", control bytes and bytes from 0x7F
// up as %XX.
std::string listed(const std::string &name)
{
  if (xml_gen_is_legal_value(name.c_str())) return name;
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "%";
  for (unsigned char c : name) {
    if (c == '%' || c < 0x20 || c >= 0x7F)
      out += {'%', hex[c >> 4], hex[c & 15]};
    else
      out += char(c);
  }
  return out;
}

int hex_value(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes an operand stands for when it is itself a listed form: "%"
// and the rest with each "%XX" (not "%00") as its byte, bytes that XML
// cannot carry; false for any other operand.
bool form_bytes(const std::string &op, std::string *bytes)
{
  if (op.empty() || op[0] != '%') return false;
  bytes->clear();
  for (size_t i = 1; i < op.size(); i++) {
    if (op[i] != '%') {
      *bytes += op[i];
      continue;
    }
    int hi = i + 2 < op.size() ? hex_value(op[i + 1]) : -1, lo = hi < 0 ? -1 : hex_value(op[i + 2]);
    if (lo < 0 || (hi | lo) == 0) return false;
    *bytes += char(hi << 4 | lo);
    i += 2;
  }
  return !xml_gen_is_legal_value(bytes->c_str());
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// contains: a value holds the operand without regard to ASCII case; an
// empty operand is in every value but the empty one.
bool reference_contains(const std::string &value, const std::string &operand)
{
  if (value.empty()) return false;
  std::string v, o;
  for (char c : value) v += lower(c);
  for (char c : operand) o += lower(c);
  return v.find(o) != std::string::npos;
}

object_ptr item_named(const std::string &name)
{
  return parse("<item id=\"1\" parentID=\"0\" restricted=\"1\"><dc:title>t</dc:title>"
               "<res tarvo:filename=\"" + listed(name) + "\"></res></item>");
}

// Whether the search criteria match the object; -1 when they do not parse.
int matches(const std::string &criteria, const didl_object *o)
{
  didl_search s{};
  if (!didl_search_parse(&s, criteria.c_str(), 1)) return -1;
  int r = didl_search_match(&s, o);
  didl_search_free(&s);
  return r;
}

// The first way a name and an operand disagree with the reference, or "".
std::string disagreement(const std::string &name, const std::string &operand)
{
  object_ptr o = item_named(name);
  if (!o) return "the item does not parse";
  std::string bytes;
  bool want = reference_contains(listed(name), operand) ||
              (form_bytes(operand, &bytes) && reference_contains(name, bytes));
  int c = matches("res@tarvo:filename contains \"" + operand + "\"", o.get());
  int n = matches("res@tarvo:filename doesNotContain \"" + operand + "\"", o.get());
  if (c != int(want)) return "contains gives " + std::to_string(c);
  if (n != int(!want)) return "doesNotContain gives " + std::to_string(n);
  return "";
}

std::string random_name(std::mt19937 &rng)
{
  static const char *const pieces[] = {"a", "b", "E", "e", "9", "t", "_", ".", "/", "%", "d",
                                       "\xE9", "\xEF", "\xC3\xA9", "%E9", "mp3"};
  std::string s = "/m/";
  for (int n = std::uniform_int_distribution<int>(1, 12)(rng); n--;)
    s += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
  return s;
}

// Half the operands are a part of the listed name with its case changed
// here and there, so that contains often holds; the others are made of
// the listed form's own letters.
std::string random_operand(std::mt19937 &rng, const std::string &listed_name)
{
  std::string op;
  if (rng() & 1) {
    size_t from = std::uniform_int_distribution<size_t>(0, listed_name.size())(rng);
    size_t len = std::uniform_int_distribution<size_t>(0, 10)(rng);
    op = listed_name.substr(from, len);
    for (char &c : op)
      if (rng() % 3 == 0) c = c >= 'a' && c <= 'z' ? char(c - 32) : lower(c);
  } else {
    static const char letters[] = "%E9eFf_dta";
    for (int n = std::uniform_int_distribution<int>(0, 8)(rng); n--;)
      op += letters[std::uniform_int_distribution<size_t>(0, sizeof letters - 2)(rng)];
  }
  return op;
}

// Prints a name's bytes so that a failure can be replayed.
std::string shown(const std::string &s)
{
  std::string out;
  for (unsigned char c : s) {
    static const char hex[] = "0123456789abcdef";
    if (c < 0x20 || c >= 0x7F)
      out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    else
      out += char(c);
  }
  return out;
}

}  // namespace

// contains read an operand that began with an escape into bytes, so
// "%E9t%E9" found nothing in the name listed as "%/m/na%EFve_%E9t%E9.mp3"
// and doesNotContain listed that very file; an operand with a second
// escape after its first ("%E9_d%E9") found nothing either.
TEST(SearchFileNames, PartsOfTheListedFormAreFoundByEveryOperand)
{
  const std::string naive = "/m/na\xEFve_\xE9t\xE9.mp3", deja = "/m/caf\xE9_d\xE9j\xE0.mp3";
  for (const char *op : {"%E9t%E9", "%e9T%e9", "%EFve_%E9", "%/m/na%EF", "E9t", "t%E9.mp3", "na"})
    EXPECT_EQ(disagreement(naive, op), "") << op;
  for (const char *op : {"%E9_d%E9", "%E9_d%E9j%E0", "%E0.mp3", "%E9_d%E9x", "%E9t%E9"})
    EXPECT_EQ(disagreement(deja, op), "") << op;
  // An operand that is a listed form of bytes finds them ("%caf%E9"), and
  // a legal name is its own listed form, "%" and all.
  for (const char *op : {"%caf%E9", "%CAF%e9_d", "%caf"}) EXPECT_EQ(disagreement(deja, op), "") << op;
  for (const char *op : {"50%E9", "%E9", "\xC3\xA9", "%C3%A9"}) EXPECT_EQ(disagreement("/m/50%E9\xC3\xA9", op), "") << op;
  // The whole listed name is still a name for equality.
  object_ptr o = item_named(naive);
  ASSERT_TRUE(o);
  EXPECT_EQ(matches("res@tarvo:filename = \"%/m/na%EFve_%E9t%E9.mp3\"", o.get()), 1);
  EXPECT_EQ(matches("res@tarvo:filename = \"%E9t%E9\"", o.get()), 0);
}

// doesNotContain is the complement of contains, and both match the listed
// form, on random names and operands.  TARVO_SEARCH_NAME_CASES sets the
// number of cases (default 400), TARVO_SEARCH_NAME_SEED replays a seed.
TEST(SearchFileNames, RandomNamesAndOperandsAgreeWithTheReference)
{
  const char *env = std::getenv("TARVO_SEARCH_NAME_CASES");
  int cases = env && *env ? std::atoi(env) : 400;
  const char *seed_env = std::getenv("TARVO_SEARCH_NAME_SEED");
  unsigned seed = seed_env && *seed_env ? unsigned(std::strtoul(seed_env, nullptr, 10)) : 61u;
  std::mt19937 rng(seed);
  for (int i = 0; i < cases; i++) {
    std::string name = random_name(rng);
    std::string op = random_operand(rng, listed(name));
    std::string why = disagreement(name, op);
    if (why.empty()) continue;
    // The smallest failing case: the operand, then the name, shortened
    // one byte at a time while the disagreement stays.
    for (bool shorter = true; shorter;) {
      shorter = false;
      for (size_t k = 0; k < op.size() && !shorter; k++) {
        std::string less = op.substr(0, k) + op.substr(k + 1);
        if (!disagreement(name, less).empty()) op = less, shorter = true;
      }
      for (size_t k = 3; k < name.size() && !shorter; k++) {
        std::string less = name.substr(0, k) + name.substr(k + 1);
        if (!disagreement(less, op).empty()) name = less, shorter = true;
      }
    }
    FAIL() << "seed " << seed << ": name \"" << shown(name) << "\" listed \"" << listed(name) << "\", operand \""
           << op << "\": " << disagreement(name, op);
  }
}
