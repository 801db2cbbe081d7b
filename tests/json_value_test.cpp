// The typed JSON readers, through the plug-in library that exports them.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <cstddef>
#include <exception>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>

#include "common/error.h"
#include "common/json_value.h"
#include "testenv/named_row.h"
#include "testenv/stack_thread.h"
#include "testenv/test_env.h"

namespace {

using testenv::ParseJson;
using vakotrovik::AppendData;
using vakotrovik::asJsonType;
using vakotrovik::Error;
using vakotrovik::GetJsonValue;
using vakotrovik::isJsonType;

// One JSON value of each kind, and which of the six types accepts it.
struct Kind : testenv::NamedRow<Kind> {
  // The first string of each table row initialises the NamedRow base, so value is the second
  // initialiser.
  Json::Value value;
  // Expected isJsonType results, one flag for each type. The order must match the table's column
  // heading and its rows, since the rows are initialised by position and a swapped pair would
  // still compile.
  bool string, boolean, int32, uint32, int64, real;
};

// Several refusal tests spell out this value's text, "[1]", in the reason they expect, so changing
// the element breaks them.
Json::Value Array() {
  Json::Value v(Json::arrayValue);
  v.append(1);
  return v;
}
// Non-const operator[] creates the missing member, so the result is {"a":1}.
Json::Value Object() {
  Json::Value v(Json::objectValue);
  v["a"] = 1;
  return v;
}

// The integer rows straddle the 32-bit limits: 3000000000 is above the int maximum 2147483647 but
// below the unsigned maximum 4294967295, while -5000000000 fits neither. The int64 column goes by
// kind: the integers are accepted, up to the largest UInt64, and null, booleans and reals are not,
// not even 5.0. The Json::Int64 and Json::UInt64 casts pick one constructor of Json::Value, where
// a plain long long could be ambiguous.
const Kind kKinds[] = {
    //                                         str    bool   int    uint   int64  double
    {"Null", Json::Value(), true, true, true, true, false, true},
    {"True", Json::Value(true), true, true, true, true, false, true},
    {"Int", Json::Value(-5), true, true, true, false, true, true},
    {"UInt", Json::Value(5u), true, true, true, true, true, true},
    {"BigUInt", Json::Value(Json::UInt64(3000000000u)), true, true, false, true, true, true},
    {"BigInt", Json::Value(Json::Int64(-5000000000)), true, true, false, false, true, true},
    {"HugeUInt", Json::Value(std::numeric_limits<Json::UInt64>::max()), true, true, false, false,
     true, true},
    {"Real", Json::Value(1.5), true, true, true, true, false, true},
    {"WholeReal", Json::Value(5.0), true, true, true, true, false, true},
    {"String", Json::Value("12"), true, false, false, false, false, false},
    {"Array", Array(), false, false, false, false, false, false},
    {"Object", Object(), false, false, false, false, false, false},
};

class TypeTestTable : public ::testing::TestWithParam<Kind> {};

// EXPECT rather than ASSERT, so that one failing row shows the mismatches of all six types at
// once.
TEST_P(TypeTestTable, AcceptsExactlyTheConvertibleKinds) {
  const Kind& kind = GetParam();
  EXPECT_EQ(isJsonType<std::string>(kind.value), kind.string);
  EXPECT_EQ(isJsonType<bool>(kind.value), kind.boolean);
  EXPECT_EQ(isJsonType<int>(kind.value), kind.int32);
  EXPECT_EQ(isJsonType<unsigned int>(kind.value), kind.uint32);
  // The type is long long, not Json::Int64: on some platforms the latter is long, which is a
  // distinct type to a template.
  EXPECT_EQ(isJsonType<long long>(kind.value), kind.int64);
  EXPECT_EQ(isJsonType<double>(kind.value), kind.real);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TypeTestTable, ::testing::ValuesIn(kKinds), testenv::RowName());

// Expected values follow jsoncpp: null gives the empty or false value, a number or boolean becomes
// its text, 2 counts as true, and 1.5 loses its fraction.
TEST(ConversionTest, UsesTheJsonLibraryConversions) {
  EXPECT_EQ(asJsonType<std::string>(Json::Value()), "");
  EXPECT_EQ(asJsonType<std::string>(Json::Value(-5)), "-5");
  EXPECT_EQ(asJsonType<std::string>(Json::Value(true)), "true");
  // The explicit length 3 keeps the embedded NUL; built from the bare literal, the string would
  // end after "a" on both sides and prove nothing.
  EXPECT_EQ(asJsonType<std::string>(Json::Value(std::string("a\0b", 3))), std::string("a\0b", 3));
  EXPECT_FALSE(asJsonType<bool>(Json::Value()));
  EXPECT_TRUE(asJsonType<bool>(Json::Value(2)));
  EXPECT_EQ(asJsonType<int>(Json::Value(1.5)), 1);
  EXPECT_EQ(asJsonType<unsigned int>(Json::Value(true)), 1u);
  // The value is outside the 32-bit range, so a conversion that passed through int could not
  // return it.
  EXPECT_EQ(asJsonType<long long>(Json::Value(Json::Int64(-5000000000))), -5000000000LL);
  EXPECT_EQ(asJsonType<double>(Json::Value(7)), 7.0);
}

// GetJsonValue for every type: the same checks, in the same order, with the
// same reasons.
template <typename T>
struct Sample;
// The primary template has no definition, so a type added to AllTypes without its own Sample does
// not compile. In each specialisation Good is the JSON put in, Read the value expected out, and
// Default what the output holds beforehand. Read and Default must differ, or a read that stored
// nothing would pass.
template <>
struct Sample<std::string> {
  static Json::Value Good() { return "x"; }
  static std::string Read() { return "x"; }
  static std::string Default() { return "default"; }
};
template <>
struct Sample<bool> {
  static Json::Value Good() { return true; }
  static bool Read() { return true; }
  static bool Default() { return false; }
};
// The negative sample also shows that the sign survives.
template <>
struct Sample<int> {
  static Json::Value Good() { return -42; }
  static int Read() { return -42; }
  static int Default() { return 7; }
};
template <>
struct Sample<unsigned int> {
  static Json::Value Good() { return 42u; }
  static unsigned int Read() { return 42u; }
  static unsigned int Default() { return 7u; }
};
// 1 << 40 is 1099511627776; cut to 32 bits it would be 0, so a narrowing read is noticed.
template <>
struct Sample<long long> {
  // Shifting a Json::Int64 keeps that type, which matches one constructor of Json::Value exactly.
  static Json::Value Good() { return Json::Int64(1) << 40; }
  static long long Read() { return 1LL << 40; }
  static long long Default() { return 7; }
};
// 2.5 is exact in binary, so plain equality works, and a read through an integer would give 2.
template <>
struct Sample<double> {
  static Json::Value Good() { return 2.5; }
  static double Read() { return 2.5; }
  static double Default() { return 7.0; }
};
// For Json::Value itself the sample is a whole object, while Default is a string, so the two
// differ in kind as well as in content.
template <>
struct Sample<Json::Value> {
  static Json::Value Good() { return Object(); }
  static Json::Value Read() { return Object(); }
  static Json::Value Default() { return "default"; }
};

// Expects the call to throw Error 120 with `reason`, leaving `out` alone.
template <typename T>
void ExpectRefused(const Json::Value& obj, const std::string& key, bool required,
                   const std::string& reason) {
  T out = Sample<T>::Default();
  try {
    GetJsonValue<T>(out, obj, key, required);
    // Reached only if the call returned normally. The failure is recorded without ending the
    // function, so the check of out below still runs.
    ADD_FAILURE() << "no exception";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), Error::INVALID_PARAMETER);
    EXPECT_EQ(e.GetReason(), reason);
  }
  // Placed after the catch so that it holds on both paths: a refusal must come before anything is
  // stored in out.
  EXPECT_EQ(out, Sample<T>::Default());
}

// Expects an optional read to return silently, leaving `out` alone.
template <typename T>
void ExpectUntouched(const Json::Value& obj, const std::string& key) {
  T out = Sample<T>::Default();
  // There is no try block: an exception would leave the helper and gtest would report the test as
  // failed.
  GetJsonValue<T>(out, obj, key, false);
  EXPECT_EQ(out, Sample<T>::Default());
}

// Empty on purpose: typed tests need a fixture template, and the tests take their values from
// Sample<TypeParam>.
template <typename T>
class GetJsonValueTest : public ::testing::Test {};

using AllTypes =
    ::testing::Types<std::string, bool, int, unsigned int, long long, double, Json::Value>;

// gtest calls GetName once for each type with its index, which is ignored here. The result becomes
// part of the test's name, as in GetJsonValueTest/String.ReadsAPresentMember, in place of a bare
// number.
struct TypeName {
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same<T, std::string>::value) return "String";
    if (std::is_same<T, bool>::value) return "Bool";
    if (std::is_same<T, int>::value) return "Int";
    if (std::is_same<T, unsigned int>::value) return "UInt";
    if (std::is_same<T, long long>::value) return "LongLong";
    if (std::is_same<T, double>::value) return "Double";
    // What is left is Json::Value. A type added to AllTypes needs its own branch above, or it
    // would share this name.
    return "JsonValue";
  }
};
// Must come before the first TYPED_TEST of the suite, which uses the type list registered here.
TYPED_TEST_SUITE(GetJsonValueTest, AllTypes, TypeName);

TYPED_TEST(GetJsonValueTest, ReadsAPresentMember) {
  Json::Value obj(Json::objectValue);
  obj["k"] = Sample<TypeParam>::Good();
  obj["other"] = "ignored";
  for (const bool required : {true, false}) {
    // Made afresh in each round, so the second cannot pass on the value the first one read.
    TypeParam out = Sample<TypeParam>::Default();
    GetJsonValue<TypeParam>(out, obj, "k", required);
    EXPECT_EQ(out, Sample<TypeParam>::Read());
  }
}

// Null is refused here as well, although jsoncpp's own member access would treat a null value as
// an empty object. The reason quotes the whole value as JSON text, so a string appears with its
// quotes.
TYPED_TEST(GetJsonValueTest, RefusesANonObjectWhateverRequiredSays) {
  for (const bool required : {true, false}) {
    SCOPED_TRACE(required);
    ExpectRefused<TypeParam>(Array(), "k", required, "Not an object, data=[1]");
    ExpectRefused<TypeParam>(Json::Value("s"), "k", required, "Not an object, data=\"s\"");
    ExpectRefused<TypeParam>(Json::Value(3), "k", required, "Not an object, data=3");
    ExpectRefused<TypeParam>(Json::Value(), "k", required, "Not an object, data=null");
  }
}

TYPED_TEST(GetJsonValueTest, MissingMemberIsAnErrorOnlyWhenRequired) {
  Json::Value obj(Json::objectValue);
  obj["a"] = 1;
  ExpectRefused<TypeParam>(obj, "path", true, "Missing property: path, data={\"a\":1}");
  // The object has "a", so this shows that names are compared with their case.
  ExpectRefused<TypeParam>(obj, "A", true, "Missing property: A, data={\"a\":1}");
  ExpectUntouched<TypeParam>(obj, "path");
  // An empty name is looked up like the others: absent from an empty object, it is silently
  // skipped when optional.
  ExpectUntouched<TypeParam>(Json::Value(Json::objectValue), "");
}

// The reason quotes the enclosing object, not just the offending member, and has the same wording
// for each scalar type. Json::Value is left out because it accepts a member of any kind.
TEST(ScalarReaderTest, EveryScalarTypeSaysNotAStringForAWrongType) {
  Json::Value obj(Json::objectValue);
  obj["k"] = Array();
  const std::string reason = "Not a string, data={\"k\":[1]}";
  ExpectRefused<std::string>(obj, "k", true, reason);
  ExpectRefused<bool>(obj, "k", true, reason);
  ExpectRefused<int>(obj, "k", true, reason);
  ExpectRefused<unsigned int>(obj, "k", true, reason);
  ExpectRefused<long long>(obj, "k", true, reason);
  ExpectRefused<double>(obj, "k", true, reason);

  obj["k"] = "text";
  ExpectRefused<int>(obj, "k", true, "Not a string, data={\"k\":\"text\"}");
  // With required false, a member of the wrong type is treated like a missing one: no exception,
  // and out keeps its value.
  ExpectUntouched<int>(obj, "k");
  ExpectUntouched<bool>(obj, "k");
  // A whole-valued real is still a real: long long refuses it, and the text keeps the ".0".
  obj["k"] = 5.0;
  ExpectRefused<long long>(obj, "k", true, "Not a string, data={\"k\":5.0}");
  ExpectUntouched<long long>(obj, "k");
}

// A null member is present, so the required reads succeed and convert it to the type's empty
// value. The variables start non-empty and non-zero to make that store visible; long long alone
// refuses null.
TEST(ScalarReaderTest, NullPassesEveryTestButLongLong) {
  Json::Value obj(Json::objectValue);
  obj["k"] = Json::Value();
  std::string s = "x";
  bool b = true;
  int i = 1;
  unsigned int u = 1;
  double d = 1;
  GetJsonValue(s, obj, "k", true);
  GetJsonValue(b, obj, "k", true);
  GetJsonValue(i, obj, "k", true);
  GetJsonValue(u, obj, "k", true);
  GetJsonValue(d, obj, "k", true);
  EXPECT_EQ(s, "");
  EXPECT_FALSE(b);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(d, 0.0);
  ExpectRefused<long long>(obj, "k", true, "Not a string, data={\"k\":null}");
}

TEST(ScalarReaderTest, JsonValueTakesAnyMemberAsAnIndependentCopy) {
  Json::Value obj(Json::objectValue);
  obj["k"] = Array();
  obj["n"] = Json::Value();
  Json::Value out;
  GetJsonValue(out, obj, "k", true);
  // Changes the source after the read: out must still be [1] while obj["k"] is now [1,2].
  obj["k"].append(2);
  EXPECT_EQ(out, Array());
  // A present null satisfies a required read and overwrites the array left in out by the first
  // read.
  GetJsonValue(out, obj, "n", true);
  EXPECT_TRUE(out.isNull());
}

// The two names share the prefix "a", so a lookup that stopped at the NUL would confuse them.
// Hence the explicit lengths.
TEST(ScalarReaderTest, KeysAreMatchedWhole) {
  Json::Value obj(Json::objectValue);
  obj[std::string("a\0b", 3)] = "nul";
  obj["a"] = "plain";
  std::string out;
  GetJsonValue(out, obj, std::string("a\0b", 3), true);
  EXPECT_EQ(out, "nul");
  GetJsonValue(out, obj, "a", true);
  EXPECT_EQ(out, "plain");
}

// Exact texts, each also checked against jsoncpp's own writer with the
// settings AppendData documents: the text is the same byte for byte.
struct TextCase : testenv::NamedRow<TextCase> {
  Json::Value value;
  // The JSON text alone; the test adds the ", data=" that AppendData puts in front.
  std::string text;
};

// Assigning index 4 makes the size 5, while 0, 2 and 3 are never stored; they must be written as
// null.
Json::Value Sparse() {
  Json::Value v(Json::arrayValue);
  v[1] = 1;
  v[4] = "x";
  return v;
}

// JSON has no literals for these: the infinities are written as 1e+9999 and -1e+9999, and NaN as
// null.
Json::Value NotFinite() {
  Json::Value v(Json::arrayValue);
  v.append(std::numeric_limits<double>::infinity());
  v.append(-std::numeric_limits<double>::infinity());
  v.append(std::numeric_limits<double>::quiet_NaN());
  return v;
}

Json::Value WithComments() {
  Json::Value obj(Json::objectValue);
  obj["x"] = 1;
  obj["x"].setComment(std::string("// note"), Json::commentAfterOnSameLine);
  obj.setComment(std::string("// head"), Json::commentBefore);
  return obj;
}

// Repeated("7", 3, ",") gives "7,7,7"; zero times gives an empty string.
std::string Repeated(const std::string& piece, int times, const std::string& separator) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += (i == 0 ? "" : separator) + piece;
  }
  return text;
}

const TextCase kTextCases[] = {
    {"Null", Json::Value(), "null"},
    {"Booleans", ParseJson("[true,false]"), "[true,false]"},
    {"Integers", ParseJson("[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615]"),
     "[0,-1,9223372036854775807,-9223372036854775808,18446744073709551615]"},
    {"Reals", ParseJson("[0.1,-0.0,5.0,1e300,2.5e-7]"),
     "[0.10000000000000001,-0.0,5.0,1.0000000000000001e+300,2.4999999999999999e-07]"},
    {"NotFinite", NotFinite(), "[1e+9999,-1e+9999,null]"},
    {"Escapes", Json::Value(std::string("q\" b\\ s/ \b\f\n\r\t\x01\x1f\x7f\0.", 19)),
     R"("q\" b\\ s/ \b\f\n\r\t\u0001\u001f)"
     "\x7f"
     R"(\u0000.")"},
    {"BytesAsTheyAre", ParseJson("{\"\xe9t\xe9\":\"\xff\xfe\",\"\xc3\xa9\":\"\xf0\x9f\x98\x80\"}"),
     "{\"\xc3\xa9\":\"\xf0\x9f\x98\x80\",\"\xe9t\xe9\":\"\xff\xfe\"}"},
    {"MembersInTheirOrder", ParseJson(R"({"b":"line\nbreak","a":[1],"":0,"c":{"d":null}})"),
     R"({"":0,"a":[1],"b":"line\nbreak","c":{"d":null}})"},
    {"NamesWithNul", ParseJson(R"({"a\u0000b":1,"a":2})"), R"({"a":2,"a\u0000b":1})"},
    {"EmptyContainers", ParseJson(R"({"a":[],"b":{},"c":[[],{}],"d":[[[]]]})"),
     R"({"a":[],"b":{},"c":[[],{}],"d":[[[]]]})"},
    {"SparseArray", Sparse(), R"([null,1,null,null,"x"])"},
    {"StringWithoutStorage", Json::Value(Json::StaticString(nullptr)), ""},
    {"CommentsLeftOut", WithComments(), R"({"x":1})"},
    // Long arrays and long lines: jsoncpp's writer lays them out apart, with
    // no indentation the text is the same.
    {"LongArray", ParseJson("[" + Repeated("7", 30, ",") + "]"),
     "[" + Repeated("7", 30, ",") + "]"},
    {"LongLine", ParseJson("[\"" + std::string(80, 'x') + "\",[1]]"),
     "[\"" + std::string(80, 'x') + "\",[1]]"},
};

class AppendDataText : public ::testing::TestWithParam<TextCase> {};

// Both writers are compared with the same literal text, so a mismatch shows which of them departs
// from it.
TEST_P(AppendDataText, IsJsoncppsTextByteForByte) {
  const TextCase& row = GetParam();
  EXPECT_EQ(AppendData(row.value), ", data=" + row.text);
  Json::StreamWriterBuilder builder;
  // An empty indentation puts everything on one line with no spaces between tokens.
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  EXPECT_EQ(Json::writeString(builder, row.value), row.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendDataText, ::testing::ValuesIn(kTextCases),
                         testenv::RowName());

// {"a":[{"a":[ ... [null] ... ]}]}: `levels` containers, the outermost an
// object, and its text; built without recursion.
Json::Value Nested(int levels, std::string& text) {
  Json::Value value;
  // Works from the innermost container outwards; even depths are objects and odd ones arrays. With
  // levels = 2, depth 1 makes [null] and depth 0 makes {"a":[null]}.
  for (int depth = levels - 1; depth >= 0; --depth) {
    const bool array = depth % 2 != 0;
    Json::Value outer(array ? Json::arrayValue : Json::objectValue);
    (array ? outer.append(Json::Value()) : outer["a"]).swap(value);
    // Swaps move the nested value into its new container and back in constant time. A copy would
    // walk all the levels recursively, and would do so again for each level added.
    value.swap(outer);
  }
  // Callers reuse one string for several values, so what it held must go.
  text.clear();
  for (int depth = 0; depth < levels; ++depth) {
    text += depth % 2 != 0 ? "[" : "{\"a\":";
  }
  text += "null";
  // Closers run in the reverse order of the openers. For 100000 levels the text has 250000 + 50000
  // + 4 + 100000 = 400004 bytes.
  for (int depth = levels - 1; depth >= 0; --depth) {
    text += depth % 2 != 0 ? "]" : "}";
  }
  return value;
}

// Destroys `value` from the outside in: jsoncpp's destructor would recurse
// once per level.
void Dismantle(Json::Value& value) {
  Json::Value current;
  current.swap(value);
  // Stops at a scalar or an empty container. Only the first element is detached, which is enough
  // for values with a single child at each level, such as those made by Nested; siblings would be
  // destroyed by the ordinary recursive destructor.
  while ((current.isArray() || current.isObject()) && !current.empty()) {
    Json::Value inner;
    inner.swap(*current.begin());
    // Leaves the old container in inner with just a null in the detached slot, so its destruction
    // at the end of the round goes no deeper.
    current.swap(inner);
  }
}

// The service runs Handler on threads with small stacks: a refused payload
// nested far deeper than jsoncpp's parser allows by default (1000 levels)
// is still refused with its whole text in the reason.
TEST(AppendDataTest, DeepPayloadsAreRefusedOnASmallStack) {
  // Far deeper than any recursive walk survives on a service thread's stack.
  constexpr int kDeep = 100000;
  // 131072 bytes for 100000 levels is about 1.3 bytes a level, far less than a single stack frame.
  constexpr std::size_t kSmallStack = std::size_t{128} * 1024;
  std::string text;

  // One row for each way to be refused. Nested overwrites text, so each reason must be built
  // before the next row calls it.
  struct Row {
    const char* name;
    Json::Value obj;
    std::string reason;
  } rows[3];
  rows[0].name = "MissingPath";
  rows[0].obj = Nested(kDeep, text);
  rows[0].reason = "Missing property: path, data=" + text;
  rows[1].name = "NotAnObject";
  rows[1].obj = Json::Value(Json::arrayValue);
  rows[1].obj[0] = Nested(kDeep, text);
  rows[1].reason = "Not an object, data=[" + text + "]";
  rows[2].name = "PathNotAString";
  // obj starts as null and becomes an object on this first access by name.
  rows[2].obj["path"] = Nested(kDeep, text);
  rows[2].reason = "Not a string, data={\"path\":" + text + "}";

  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool thrown = false;
    int code = 0;
    std::string reason;
    std::string other;
    // The lambda only records what happened, and the checks follow once it is done. It catches
    // standard exceptions itself so that they do not escape from the borrowed stack.
    auto work = [&] {
      std::string out;
      try {
        GetJsonValue(out, row.obj, "path", true);
      } catch (const Error& e) {
        thrown = true;
        code = e.GetCode();
        reason = e.GetReason();
      } catch (const std::exception& e) {
        // Kept so that the failure message of the thrown check can say what arrived instead of an
        // Error.
        other = e.what();
      }
    };
    ASSERT_TRUE(testenv::RunOnStack(kSmallStack, work));
    EXPECT_TRUE(thrown) << other;
    EXPECT_EQ(code, Error::INVALID_PARAMETER);
    // Not EXPECT_EQ: a failure would print half a megabyte.
    EXPECT_TRUE(reason == row.reason)
        << "reason of " << reason.size() << " bytes, starting " << reason.substr(0, 60);
    // Must come before rows goes out of scope, where the destructor would otherwise recurse
    // through all the levels.
    Dismantle(row.obj);
  }
}

}  // namespace
