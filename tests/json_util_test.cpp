// The JSON merge and the array conversions, through the plug-in library that
// exports them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/json_util.h"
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
  const pid_t child = fork();
  if (child == 0) {
    bool done = false;
    auto run = [&] { done = work(); };
    if (!testenv::RunOnStack(bytes, run)) {
      _exit(2);
    }
    _exit(done ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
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
