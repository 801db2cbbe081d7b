// The JSON merge and the array conversions, through the plug-in library that
// exports them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "testenv/forked_child.h"
#include "testenv/named_row.h"
#include "testenv/stack_thread.h"
#include "testenv/test_env.h"

namespace {

using testenv::ParseJson;
using vakotrovik::JsonApplyChanges;
using vakotrovik::JsonArr2Vec;
using vakotrovik::Vec2JsonArr;

struct MergeRow : testenv::NamedRow<MergeRow> {
  const char* target;
  const char* changes;
  const char* expected;
};

class MergeTest : public ::testing::TestWithParam<MergeRow> {};

TEST_P(MergeTest, GivesTheExpectedValue) {
  Json::Value target = ParseJson(GetParam().target);
  const Json::Value changes = ParseJson(GetParam().changes);
  const Json::Value changesBefore = changes;  // NOLINT(performance-unnecessary-copy-initialization)
  JsonApplyChanges(target, changes);
  EXPECT_EQ(target, ParseJson(GetParam().expected)) << target.toStyledString();
  EXPECT_EQ(changes, changesBefore) << "the change value is only read";
}

const char kDoc[] = R"({"a":1,"o":{"x":1,"y":{"z":2}},"arr":[1,2,3],"s":"t","n":null})";

INSTANTIATE_TEST_SUITE_P(
    Rules, MergeTest,
    ::testing::Values(
        // Change values without members change nothing.
        MergeRow{"EmptyChange", kDoc, "{}", kDoc}, MergeRow{"NullChange", kDoc, "null", kDoc},
        MergeRow{"StringChange", kDoc, R"("a")", kDoc}, MergeRow{"NumberChange", kDoc, "3", kDoc},
        MergeRow{"BoolChange", kDoc, "true", kDoc},
        MergeRow{"ArrayChange", kDoc, R"([{"a":2},null])", kDoc},
        // Null removes, whatever the member holds; a missing one is no error.
        MergeRow{"NullRemovesScalar", R"({"a":1,"b":2})", R"({"a":null})", R"({"b":2})"},
        MergeRow{"NullRemovesObject", kDoc, R"({"o":null,"arr":null})",
                 R"({"a":1,"s":"t","n":null})"},
        MergeRow{"NullOnMissing", R"({"a":1})", R"({"b":null})", R"({"a":1})"},
        MergeRow{"NullRemovesNested", kDoc, R"({"o":{"y":{"z":null}}})",
                 R"({"a":1,"o":{"x":1,"y":{}},"arr":[1,2,3],"s":"t","n":null})"},
        // Other values replace whole; arrays are not merged.
        MergeRow{"ShorterArrayReplaces", kDoc, R"({"arr":[9]})",
                 R"({"a":1,"o":{"x":1,"y":{"z":2}},"arr":[9],"s":"t","n":null})"},
        MergeRow{"ScalarReplacesObject", R"({"o":{"x":1},"arr":[1]})", R"({"o":"s","arr":false})",
                 R"({"o":"s","arr":false})"},
        MergeRow{"AddsMembers", R"({"a":1})", R"({"b":[null],"c":1.5})",
                 R"({"a":1,"b":[null],"c":1.5})"},
        // Objects merge member by member, at every depth.
        MergeRow{"NestedMerge", kDoc, R"({"o":{"y":{"w":3},"x":{"q":1}}})",
                 R"({"a":1,"o":{"x":{"q":1},"y":{"z":2,"w":3}},"arr":[1,2,3],"s":"t","n":null})"},
        MergeRow{"EmptyObjectOnMissingLeavesNull", R"({"a":1})", R"({"b":{}})",
                 R"({"a":1,"b":null})"},
        MergeRow{"OnlyNullsOnMissingLeavesNull", R"({"a":1})", R"({"b":{"x":null}})",
                 R"({"a":1,"b":null})"},
        MergeRow{"EmptyObjectOnPresentKeepsIt", R"({"a":1,"o":{"x":1}})", R"({"a":{},"o":{}})",
                 R"({"a":1,"o":{"x":1}})"},
        MergeRow{"ObjectIntoNullMember", R"({"n":null})", R"({"n":{"x":1,"y":null}})",
                 R"({"n":{"x":1}})"},
        MergeRow{"NullTargetBecomesObject", "null", R"({"a":{"b":1},"c":null})",
                 R"({"a":{"b":1}})"},
        MergeRow{"NullTargetWithNullsStaysNull", "null", R"({"a":null,"b":null})", "null"},
        // Type conflicts: a value that cannot hold members is treated as null.
        MergeRow{"ObjectIntoString", R"({"a":"x"})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
        MergeRow{"NestedEmptyIntoString", R"({"a":"x"})", R"({"a":{"b":{}}})",
                 R"({"a":{"b":null}})"},
        MergeRow{"ObjectIntoArray", R"({"a":[1,2]})", R"({"a":{"0":5}})", R"({"a":{"0":5}})"},
        MergeRow{"ObjectIntoNumber", R"({"a":7})", R"({"a":{"b":true}})", R"({"a":{"b":true}})"},
        MergeRow{"EmptyIntoStringKeepsIt", R"({"a":"x"})", R"({"a":{}})", R"({"a":"x"})"},
        MergeRow{"OnlyNullsIntoStringKeepsIt", R"({"a":"x","b":[1]})",
                 R"({"a":{"b":null},"b":{"0":null}})", R"({"a":"x","b":[1]})"},
        MergeRow{"StringTargetBecomesObject", R"("text")", R"({"a":1})", R"({"a":1})"},
        MergeRow{"ArrayTargetBecomesObject", R"([1,2])", R"({"a":{}})", R"({"a":null})"},
        MergeRow{"NullIntoStringTargetKeepsIt", R"("text")", R"({"a":null})", R"("text")"},
        MergeRow{"ConflictAfterOtherMembers", R"({"a":1,"b":"x","c":1})",
                 R"({"a":2,"b":{"k":{}},"c":null})", R"({"a":2,"b":{"k":null}})"}),
    testenv::RowName());

// Targets many times wider than the change, where the merge looks each change
// member up instead of walking the target beside it.
const char kWide[] =
    R"({"a":1,"b":{"x":1,"y":2},"c":"s","d":[1],"e":null,"f":true,"g":2,"h":3,"i":4,"j":5,)"
    R"("k":6,"w":{"p":1,"q":2,"r":3,"s":4,"t":5,"u":6,"v":7,"x":8,"y":9,"z":10,"o":{"m":1}}})";
// Names that sort next to each other: one the prefix of the next, NUL bytes,
// bytes above 0x7f (é is C3 A9).
const char kWideNames[] =
    R"({"a":1,"a\u0000":2,"a\u0000b":3,"a\u0000\u0000":4,"ab":5,"a\u00e9":6,"\u00e9":7,)"
    R"("\u00e9\u00e9":8,"":9,"b":10,"aa":11,"a\u007f":12})";

INSTANTIATE_TEST_SUITE_P(
    WideTargets, MergeTest,
    ::testing::Values(
        MergeRow{"RemovesAMember", kWide, R"({"c":null})",
                 R"({"a":1,"b":{"x":1,"y":2},"d":[1],"e":null,"f":true,"g":2,"h":3,"i":4,"j":5,)"
                 R"("k":6,"w":{"p":1,"q":2,"r":3,"s":4,"t":5,"u":6,"v":7,"x":8,"y":9,"z":10,)"
                 R"("o":{"m":1}}})"},
        MergeRow{"RemovesAnObjectAndANullMember", kWide, R"({"w":null,"e":null})",
                 R"({"a":1,"b":{"x":1,"y":2},"c":"s","d":[1],"f":true,"g":2,"h":3,"i":4,"j":5,)"
                 R"("k":6})"},
        MergeRow{"NullOnMissingChangesNothing", kWide, R"({"zz":null,"0":null})", kWide},
        MergeRow{"AssignsAndAdds", kWide, R"({"d":[9,8],"g":"two","zz":{"n":1}})",
                 R"({"a":1,"b":{"x":1,"y":2},"c":"s","d":[9,8],"e":null,"f":true,"g":"two",)"
                 R"("h":3,"i":4,"j":5,"k":6,"w":{"p":1,"q":2,"r":3,"s":4,"t":5,"u":6,"v":7,)"
                 R"("x":8,"y":9,"z":10,"o":{"m":1}},"zz":{"n":1}})"},
        MergeRow{"MergesIntoAWideMember", kWide, R"({"w":{"q":null,"o":{"m":null,"n":2}}})",
                 R"({"a":1,"b":{"x":1,"y":2},"c":"s","d":[1],"e":null,"f":true,"g":2,"h":3,)"
                 R"("i":4,"j":5,"k":6,"w":{"p":1,"r":3,"s":4,"t":5,"u":6,"v":7,"x":8,"y":9,)"
                 R"("z":10,"o":{"n":2}}})"},
        MergeRow{"ObjectIntoScalarsAndNull", kWide, R"({"c":{"k":1},"e":{"k":{}}})",
                 R"({"a":1,"b":{"x":1,"y":2},"c":{"k":1},"d":[1],"e":{"k":null},"f":true,)"
                 R"("g":2,"h":3,"i":4,"j":5,"k":6,"w":{"p":1,"q":2,"r":3,"s":4,"t":5,"u":6,)"
                 R"("v":7,"x":8,"y":9,"z":10,"o":{"m":1}}})"},
        MergeRow{"EmptyAndNullOnlyObjectsOnMissingLeaveNull", kWide, R"({"m":{},"n":{"x":null}})",
                 R"({"a":1,"b":{"x":1,"y":2},"c":"s","d":[1],"e":null,"f":true,"g":2,"h":3,)"
                 R"("i":4,"j":5,"k":6,"w":{"p":1,"q":2,"r":3,"s":4,"t":5,"u":6,"v":7,"x":8,)"
                 R"("y":9,"z":10,"o":{"m":1}},"m":null,"n":null})"},
        MergeRow{"RemovesNamesThatSortTogether", kWideNames, R"({"a\u0000":null,"a\u00e9":null})",
                 R"({"a":1,"a\u0000b":3,"a\u0000\u0000":4,"ab":5,"\u00e9":7,"\u00e9\u00e9":8,)"
                 R"("":9,"b":10,"aa":11,"a\u007f":12})"},
        MergeRow{"WritesNamesThatSortTogether", kWideNames,
                 R"({"a\u0000b":"x","\u00e9":{"k":1},"a\u0000\u0000\u0000":0})",
                 R"({"a":1,"a\u0000":2,"a\u0000b":"x","a\u0000\u0000":4,"ab":5,"a\u00e9":6,)"
                 R"("\u00e9":{"k":1},"\u00e9\u00e9":8,"":9,"b":10,"aa":11,"a\u007f":12,)"
                 R"("a\u0000\u0000\u0000":0})"}),
    testenv::RowName());

// The merge's rules as plain steps, each member looked up by its whole name:
// the reference the generated cases below are held to.
void PlainMerge(Json::Value& target, const Json::Value& changes) {
  if (!changes.isObject()) {
    return;
  }
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const char* end = nullptr;
    const char* name = it.memberName(&end);
    if (it->isNull()) {
      if (target.isObject()) {
        target.removeMember(name, end, nullptr);
      }
      continue;
    }
    if (!target.isObject()) {
      target = Json::Value(Json::objectValue);
    }
    Json::Value& member = *target.demand(name, end);
    if (it->isObject()) {
      PlainMerge(member, *it);
    } else {
      member = *it;
    }
  }
}

// The same cases on every platform: the engine's sequence is the standard's,
// and the reduction to a range is done here, not by a distribution.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  unsigned Below(unsigned bound) { return static_cast<unsigned>(engine_() % bound); }

 private:
  std::mt19937_64 engine_;
};

// Member names that lie next to each other in jsoncpp's order (bytes
// compared unsigned, a name before every longer one it begins), and a run of
// plain ones to make targets wide.
std::vector<std::string> Names() {
  std::vector<std::string> names = {"",
                                    "a",
                                    std::string("a\0", 2),
                                    std::string("a\0\0", 3),
                                    std::string("a\0b", 3),
                                    "aa",
                                    "ab",
                                    "a\x7f",
                                    "a\x80",
                                    "a\xff",
                                    std::string("\xff\0", 2),
                                    "\xff",
                                    "\xff\xff",
                                    "b"};
  for (int i = 0; i < 50; ++i) {
    names.push_back("m" + std::to_string(i));
  }
  return names;
}

Json::Value Scalar(Random& random) {
  switch (random.Below(5)) {
    case 0:
      return Json::Value(static_cast<Json::Int>(random.Below(100)));
    case 1:
      return Json::Value("s" + std::to_string(random.Below(100)));
    case 2:
      return Json::Value(random.Below(2) == 0);
    case 3: {
      Json::Value array(Json::arrayValue);
      array.append(static_cast<Json::Int>(random.Below(10)));
      return array;
    }
    default:
      return Json::Value();
  }
}

// An object of `width` members drawn from `names`, some of them objects.
Json::Value Target(Random& random, const std::vector<std::string>& names, unsigned width,
                   int depth) {
  Json::Value object(Json::objectValue);
  for (unsigned i = 0; i < width; ++i) {
    const std::string& name = names[random.Below(static_cast<unsigned>(names.size()))];
    const bool nested = depth > 0 && random.Below(4) == 0;
    object[name] = nested ? Target(random, names, random.Below(24), depth - 1) : Scalar(random);
  }
  return object;
}

// A change of `width` members, most of them named in `target` (mostly from
// the close names), each a null, an object (merged further) or another value.
Json::Value Change(Random& random, const std::vector<std::string>& names, const Json::Value& target,
                   unsigned width, int depth) {
  const std::vector<std::string> present =
      target.isObject() ? target.getMemberNames() : std::vector<std::string>{};
  Json::Value changes(Json::objectValue);
  for (unsigned i = 0; i < width; ++i) {
    const std::string& name = !present.empty() && random.Below(3) != 0
                                  ? present[random.Below(static_cast<unsigned>(present.size()))]
                                  : names[random.Below(14)];
    const unsigned kind = random.Below(depth > 0 ? 4 : 3);
    const Json::Value* member =
        target.isObject() ? target.find(name.data(), name.data() + name.size()) : nullptr;
    if (kind == 0) {
      changes[name] = Json::Value();
    } else if (kind == 3) {
      changes[name] = Change(random, names, member != nullptr ? *member : Json::Value(),
                             random.Below(6), depth - 1);
    } else {
      changes[name] = Scalar(random);
    }
  }
  return changes;
}

// Over targets of every width from none to 60 members, against changes of up
// to 12 members: both the walk beside the target and the lookup per member,
// at every level, and names that a comparison cut short at a NUL byte or
// read as signed would confuse.
TEST(MergeGeneratedTest, AgreesWithThePlainSteps) {
  const std::vector<std::string> names = Names();
  Random random(0x5EED);
  int failures = 0;
  for (int n = 0; n < 3000 && failures < 3; ++n) {
    const Json::Value original = Target(random, names, random.Below(61), 2);
    const Json::Value changes = Change(random, names, original, random.Below(13), 2);
    Json::Value expected = original;
    PlainMerge(expected, changes);
    Json::Value target = original;
    JsonApplyChanges(target, changes);
    if (target != expected) {
      ++failures;
      ADD_FAILURE() << "case " << n << ": target " << original.toStyledString() << "changes "
                    << changes.toStyledString() << "gives " << target.toStyledString()
                    << "instead of " << expected.toStyledString();
    }
  }
}

// The change value is the target or lies inside it (or holds it): the result
// is as if the change value had been copied before the call.
struct AliasRow : testenv::NamedRow<AliasRow> {
  const char* doc;
  std::vector<std::string> changePath;  // where the change value lies in doc
  std::vector<std::string> targetPath;  // where the target lies in doc
};

Json::Value& At(Json::Value& doc, const std::vector<std::string>& path) {
  Json::Value* node = &doc;
  for (const std::string& step : path) {
    node = node->isArray() ? &(*node)[std::stoi(step)] : &(*node)[step];
  }
  return *node;
}

class AliasTest : public ::testing::TestWithParam<AliasRow> {};

TEST_P(AliasTest, ActsOnACopyOfTheChangeValue) {
  Json::Value expected = ParseJson(GetParam().doc);
  const Json::Value copy = At(expected, GetParam().changePath);
  JsonApplyChanges(At(expected, GetParam().targetPath), copy);

  Json::Value doc = ParseJson(GetParam().doc);
  JsonApplyChanges(At(doc, GetParam().targetPath), At(doc, GetParam().changePath));
  EXPECT_EQ(doc, expected) << doc.toStyledString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AliasTest,
    ::testing::Values(
        AliasRow{"Itself", R"({"a":1,"n":null,"o":{"x":null,"y":{"z":null,"w":1}}})", {}, {}},
        AliasRow{"ItselfWithArrays", R"({"a":[{"b":null}],"o":{"a":[1]}})", {}, {}},
        AliasRow{"MemberThatRemovesItsParent", R"({"p":{"p":null,"q":2}})", {"p"}, {}},
        AliasRow{"MemberThatReplacesItsParent", R"({"p":{"p":1,"q":{"r":2}}})", {"p"}, {}},
        AliasRow{"MemberThatGrowsItsParent", R"({"p":{"p":{"x":1},"q":2}})", {"p"}, {}},
        AliasRow{"DeepMemberRemovingAnAncestor",
                 R"({"a":{"b":{"c":{"a":null,"b":{"b":null}}}}})",
                 {"a", "b", "c"},
                 {}},
        // Targets of many members, where the merge looks each name up instead
        // of walking beside the change: the member it removes is judged only
        // once it is out.
        AliasRow{"RemovesItsParentAmongMany",
                 R"({"p":{"p":null,"q":2},"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,
                     "i":1,"j":1,"k":1,"l":1})",
                 {"p"},
                 {}},
        AliasRow{"RemovesAnAncestorAmongMany",
                 R"({"a":{"b":{"a":null,"z":{"y":1}}},"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,
                     "j":1,"k":1,"l":1,"m":1,"n":1})",
                 {"a", "b"},
                 {}},
        AliasRow{
            "InsideAnArrayThatIsReplaced", R"({"arr":[{"arr":{"x":1},"y":2}]})", {"arr", "0"}, {}},
        AliasRow{"InsideAValueTurnedIntoAnObject", R"({"s":[{"s":{"k":1}}]})", {"s", "0"}, {}},
        // Turned into an object member by member (the change is no flat
        // record): the array is found to hold the change before it is replaced.
        AliasRow{"InsideAValueTurnedIntoAnObjectByMembers",
                 R"({"s":[{"s":{"k":{},"n":null}}]})",
                 {"s", "0"},
                 {}},
        AliasRow{"SiblingNotTouched", R"({"patch":{"a":2,"b":null},"a":1,"b":1})", {"patch"}, {}},
        AliasRow{"TargetInsideTheChange", R"({"a":{"a":{"z":null},"z":1},"b":null})", {}, {"a"}},
        AliasRow{"TargetInsideAnArrayOfTheChange",
                 R"({"arr":[{"k":1}],"x":{"y":1}})",
                 {},
                 {"arr", "0"}}),
    testenv::RowName());

TEST(MergeNameTest, RemovesAndWritesTheMemberWithTheWholeName) {
  Json::Value target(Json::objectValue);
  const std::string withNul("a\0b", 3);
  target["a"] = "keep";
  target[withNul] = "remove";
  target[std::string("c\0d", 3)] = "old";
  Json::Value changes(Json::objectValue);
  changes[withNul] = Json::Value();
  changes[std::string("c\0d", 3)] = "new";

  JsonApplyChanges(target, changes);

  EXPECT_EQ(target.size(), 2u);
  EXPECT_EQ(target["a"], "keep");
  EXPECT_EQ(target.find(withNul.data(), withNul.data() + 3), nullptr);
  EXPECT_EQ(target[std::string("c\0d", 3)], "new");
  EXPECT_FALSE(target.isMember("c")) << "no member was made of a cut name";
}

TEST(MergeDepthTest, HandlesDeepChangeValues) {
  Json::Value changes(Json::objectValue);
  Json::Value* node = &changes;
  for (int depth = 0; depth < 2000; ++depth) node = &(*node)["d"];
  *node = 1;
  Json::Value target;
  JsonApplyChanges(target, changes);
  EXPECT_EQ(target, changes);
}

// Whether `work` returns true on a thread with a stack of `bytes`. It runs in
// a child process, so a stack overflow ends only the child.
template <typename Work>
bool FinishesOnStack(std::size_t bytes, Work work) {
  return testenv::RunForked([&] {
           bool done = false;
           auto run = [&] { done = work(); };
           if (!testenv::RunOnStack(bytes, run)) {
             return 2;
           }
           return done ? 0 : 1;
         }) == 0;
}

// {"a": [[...[{"a": 1}]...]]}, `depth` arrays deep; `*bottom` is the inner object.
Json::Value DeepDocument(int depth, Json::Value** bottom) {
  Json::Value doc(Json::objectValue);
  Json::Value* node = &doc["a"];
  for (int i = 0; i < depth; ++i) {
    *node = Json::Value(Json::arrayValue);
    node = &node->append(Json::Value());
  }
  (*node)["a"] = 1;
  *bottom = node;
  return doc;
}

// The service merges on threads with small stacks. A value the merge replaces
// is freed by jsoncpp, which recurses once per level of it; the merge's own
// search of it for the change value must take no more stack than that.
TEST(MergeDepthTest, SearchesAReplacedValueOnNoMoreStackThanFreeingIt) {
  constexpr std::size_t kStack = std::size_t{256} * 1024;
  const auto freeing = [](int depth) {
    return [depth] {
      Json::Value* bottom = nullptr;
      Json::Value doc = DeepDocument(depth, &bottom);
      return true;
    };
  };
  // The deepest document whose freeing fits on that stack, to a few percent.
  int fits = 64;
  int fails = 0;
  while (fails == 0) {
    if (FinishesOnStack(kStack, freeing(2 * fits))) {
      fits *= 2;
    } else {
      fails = 2 * fits;
    }
    ASSERT_LT(fits, 1 << 22) << "freeing never overflowed the stack";
  }
  while (fails - fits > fits / 32) {
    const int middle = fits + (fails - fits) / 2;
    (FinishesOnStack(kStack, freeing(middle)) ? fits : fails) = middle;
  }
  // The change value lies at the bottom of the member it replaces.
  const int depth = fits - fits / 10;
  EXPECT_TRUE(FinishesOnStack(kStack,
                              [depth] {
                                Json::Value* bottom = nullptr;
                                Json::Value doc = DeepDocument(depth, &bottom);
                                JsonApplyChanges(doc, *bottom);
                                return doc == ParseJson(R"({"a":1})");
                              }))
      << "merge over " << depth << " levels; freeing fits " << fits;
}

TEST(Vec2JsonArrTest, KeepsOrderDuplicatesAndEmptyStrings) {
  const Json::Value empty = Vec2JsonArr(std::vector<std::string>{});
  EXPECT_TRUE(empty.isArray());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(Vec2JsonArr(std::vector<std::string>{"b", "", "a", "b", std::string("n\0l", 3)}),
            ParseJson(R"(["b","","a","b","n\u0000l"])"));
}

struct ArrRow : testenv::NamedRow<ArrRow> {
  const char* json;
  std::vector<std::string> expected;
};

class JsonArr2VecTest : public ::testing::TestWithParam<ArrRow> {};

TEST_P(JsonArr2VecTest, KeepsTheElementsThatReadAsStrings) {
  EXPECT_EQ(JsonArr2Vec<std::string>(ParseJson(GetParam().json)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, JsonArr2VecTest,
    ::testing::Values(ArrRow{"Mixed", R"(["s",12,null,[1],{"a":1}])", {"s", "12", ""}},
                      ArrRow{"Scalars", R"([true,-1,1.5,""])", {"true", "-1", "1.5", ""}},
                      ArrRow{"Empty", "[]", {}}, ArrRow{"Null", "null", {}},
                      ArrRow{"String", R"("abc")", {}}, ArrRow{"Number", "5", {}},
                      ArrRow{"ObjectGivesMemberValues", R"({"b":"2","a":"1","c":[]})", {"1", "2"}}),
    testenv::RowName());

TEST(ConversionRoundTripTest, VectorSurvivesBothWays) {
  const std::vector<std::string> values{"x", "", "x", "\xff\xfe", "line\nbreak"};
  EXPECT_EQ(JsonArr2Vec<std::string>(Vec2JsonArr(values)), values);
}

}  // namespace
