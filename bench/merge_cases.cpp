// Builds the merge benchmarks' documents and change objects, and holds the
// sides measured beside the library: the peer, the floors, the variants.
#include "merge_cases.h"

#include <json/writer.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "common/json_util.h"
#include "common/json_util_unguarded.h"

namespace vakomerge {
namespace {

// splitmix64: the same sequence on every platform and standard library, so a
// case is the same data wherever it is built.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  // Adding an odd constant steps the state through all 64-bit values before one repeats, and the
  // shifts and multiplies scatter neighbouring states. Every call advances the state, so adding or
  // dropping one draw changes all the later ones.
  unsigned Below(unsigned bound) {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    z ^= z >> 31U;
    // The result lies in 0 to bound - 1, so it fits unsigned. A bound of zero would divide by
    // zero.
    return static_cast<unsigned>(z % bound);
  }

 private:
  std::uint64_t state_;
};

// The kinds of leaf a file record holds, in the order they repeat in an
// object: long strings, integers, reals, booleans, arrays, short strings.
constexpr unsigned kKinds = 6;
// Indexed by the same number that Leaf switches on, so the order here must match its cases, with
// "label" falling to the default.
const char* const kKindNames[kKinds] = {"path", "size", "ratio", "hidden", "tags", "label"};

// The serial alone varies the value within a kind, while `where` matters to the path strings only.
// Serial 12 as kind 4 gives ["tag5", "tag1", 12].
Json::Value Leaf(unsigned kind, unsigned serial, const std::string& where) {
  switch (kind) {
    case 0:
      return Json::Value(where + "/file_" + std::to_string(serial) + ".dat");
    case 1:
      // Widened before the multiplication, so a large serial cannot overflow 32 bits. Serial 3
      // gives 3 * 4096 + 17 = 12305.
      return Json::Value(static_cast<Json::Int64>(serial) * 4096 + 17);
    case 2:
      // A quarter is exact in binary, so the value survives the trip through text in ToPeer and
      // still compares equal.
      return Json::Value(static_cast<double>(serial) + 0.25);
    case 3:
      return Json::Value(serial % 3 == 0);
    case 4: {
      Json::Value tags(Json::arrayValue);
      tags.append("tag" + std::to_string(serial % 7));
      tags.append("tag" + std::to_string(serial % 11));
      tags.append(static_cast<Json::Int>(serial % 100));
      return tags;
    }
    default:
      return Json::Value("label " + std::to_string(serial));
  }
}

// An object of `fanouts[depth]` objects, down to objects of `leaves` leaves.
Json::Value BuildTarget(const std::vector<unsigned>& fanouts, std::size_t depth, unsigned leaves,
                        const std::string& where, unsigned& serial) {
  // An object made here holds either objects only or leaves only, which BuildChanges relies on
  // when it looks at just the first member to tell the two apart.
  Json::Value object(Json::objectValue);
  if (depth < fanouts.size()) {
    const char* prefix = depth == 0 ? "group_" : "item_";
    for (unsigned i = 0; i < fanouts[depth]; ++i) {
      const std::string name = prefix + std::to_string(i);
      std::string path = where;
      path += '/';
      path += name;
      object[name] = BuildTarget(fanouts, depth + 1, leaves, path, serial);
    }
    return object;
  }
  for (unsigned j = 0; j < leaves; ++j) {
    const unsigned kind = j % kKinds;
    // The position keeps names apart once the kinds repeat: j = 1 gives "size_1" and j = 7 gives
    // "size_7". The serial is shared by the whole tree, so equal positions in different objects
    // still get different serials.
    object[std::string(kKindNames[kind]) + "_" + std::to_string(j)] = Leaf(kind, serial++, where);
  }
  return object;
}

// A new value of the same type as `old`: the common edit of a record.
Json::Value Replacement(const Json::Value& old, unsigned serial, const std::string& where) {
  switch (old.type()) {
    case Json::stringValue:
      // Even serials give a long path and odd ones a short label, so a replaced string may change
      // length as well as content.
      return Leaf(serial % 2 == 0 ? 0 : 5, serial, where + "/moved");
    case Json::intValue:
    case Json::uintValue:
      return Leaf(1, serial, where);
    case Json::realValue:
      return Leaf(2, serial, where);
    case Json::booleanValue:
      // Flipped rather than taken from the serial, because Leaf's serial % 3 test could return the
      // value already there.
      return Json::Value(!old.asBool());
    default:
      return Leaf(4, serial, where);
  }
}

// A change object for `target`, touching about 12% of its leaves (replaced
// 6%, deleted 3%, replaced by an array 3%), adding a member to about a third
// of the innermost objects and a new nested object to a tenth of them, and
// deleting one innermost object in a hundred whole.
Json::Value BuildChanges(const Json::Value& target, Random& random, unsigned& serial,
                         const std::string& where) {
  Json::Value changes(Json::objectValue);
  bool innermost = true;
  // jsoncpp iterates members in key order, not insertion order, so "group_10" comes before
  // "group_2". The draws follow that order, and renaming members would therefore change which ones
  // are touched.
  for (auto it = target.begin(); it != target.end(); ++it) {
    const std::string name = it.name();
    const Json::Value& member = *it;
    if (member.isObject()) {
      innermost = false;
      // The empty test comes first because begin() of an empty object must not be dereferenced.
      const bool leafHolder = member.empty() || !member.begin()->isObject();
      if (leafHolder && random.Below(100) < 1) {
        // A null in a change object means deletion. The subtree is then skipped, since changes
        // inside a deleted object would have no place to go.
        changes[name] = Json::Value();
        continue;
      }
      std::string path = where;
      path += '/';
      path += name;
      Json::Value nested = BuildChanges(member, random, serial, path);
      // An object without changes is left out, so the change object holds only the branches that
      // lead to an edit.
      if (!nested.empty()) {
        changes[name] = std::move(nested);
      }
      continue;
    }
    // One roll decides among exclusive outcomes: 0 to 5 replaces, 6 to 8 deletes, 9 to 11 puts an
    // array in place, and 12 to 99 leaves the leaf alone.
    const unsigned roll = random.Below(100);
    if (roll < 6) {
      changes[name] = Replacement(member, serial++, where);
    } else if (roll < 9) {
      changes[name] = Json::Value();
    } else if (roll < 12) {
      Json::Value array(Json::arrayValue);
      // Gives two to four elements. Serial 7 gives 2 + 7 % 3 = 3 of them: 70, 71 and 72. The
      // serial moves on after the loop because both the bound and the elements read it.
      for (unsigned k = 0; k < 2 + serial % 3; ++k) {
        array.append(static_cast<Json::Int>(serial * 10 + k));
      }
      ++serial;
      changes[name] = std::move(array);
    }
  }
  if (innermost) {
    if (random.Below(100) < 30) {
      // Name and value use the same serial, so it is incremented in a separate statement. Serial
      // 950 gives "new_950" holding a path that ends in "/new/file_950.dat".
      changes["new_" + std::to_string(serial)] = Leaf(0, serial, where + "/new");
      ++serial;
    }
    // A draw of its own, so one object can gain both a new leaf and a new nested object. The
    // different name prefixes keep the two from colliding.
    if (random.Below(100) < 10) {
      Json::Value added(Json::objectValue);
      added["created"] = true;
      added["by"] = "indexer";
      changes["added_" + std::to_string(serial++)] = std::move(added);
    }
  }
  return changes;
}

// A file record: 8 members at the top, one of them an object of two.
void BuildSmall(Json::Value& target, Json::Value& changes) {
  target = Json::Value(Json::objectValue);
  target["name"] = "report-2024.pdf";
  target["path"] = "/volume1/docs/reports/report-2024.pdf";
  target["size"] = 48213;
  target["mtime"] = static_cast<Json::Int64>(1717171717);
  target["ratio"] = 0.75;
  target["hidden"] = false;
  Json::Value tags(Json::arrayValue);
  tags.append("work");
  tags.append("pdf");
  tags.append("q2");
  target["tags"] = tags;
  Json::Value meta(Json::objectValue);
  meta["owner"] = "admin";
  meta["mode"] = 420;
  target["meta"] = meta;

  // A deletion, an array replaced whole, and a nested replacement.
  changes = Json::Value(Json::objectValue);
  changes["hidden"] = Json::Value();
  Json::Value newTags(Json::arrayValue);
  newTags.append("work");
  newTags.append("archived");
  changes["tags"] = newTags;
  // Indexing the absent "meta" creates it and turns it into an object. Only "mode" is named, so a
  // merge keeps the target's "owner".
  changes["meta"]["mode"] = 384;
}

// An array counts as one member and its elements are not visited. The small case's changes give 4
// members (hidden, tags, meta, mode) and 3 leaves, the null for "hidden" included. `leaves` is
// added to, not reset, so the caller must start it at zero.
std::size_t CountMembers(const Json::Value& value, std::size_t* leaves) {
  std::size_t count = 0;
  if (value.isObject()) {
    for (const Json::Value& member : value) {
      ++count;
      if (!member.isObject() && leaves != nullptr) {
        ++*leaves;
      }
      count += CountMembers(member, leaves);
    }
  }
  return count;
}

// Converts by writing compact text and parsing it again. The peer's inputs and each side's result
// take this same route, so any effect of the text form falls on both halves of a comparison.
nlohmann::json ToPeer(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return nlohmann::json::parse(Json::writeString(builder, value));
}

// Merges into a copy, so each side starts from the same untouched target. The comparison is made
// in the peer's form because `expected` exists only there.
template <typename Merge>
void CheckSide(const MergeCase& c, const char* side, const nlohmann::json& expected, Merge merge) {
  Json::Value target = c.target;
  merge(target);
  if (ToPeer(target) != expected) {
    throw std::runtime_error(c.name + ": " + side + " gives another document than the peer");
  }
}

}  // namespace

MergeCase MakeCase(const std::string& name) {
  MergeCase c;
  c.name = name;
  if (name == "small") {
    BuildSmall(c.target, c.changes);
  } else {
    std::vector<unsigned> fanouts;
    unsigned leaves = 0;
    if (name == "medium") {
      fanouts = {10, 10};  // 10 + 100 objects, 900 leaves: 1,010 members
      leaves = 9;
    } else if (name == "large") {
      fanouts = {100, 10};  // 100 + 1,000 objects, 99,000 leaves: 100,100 members
      leaves = 99;
    } else {
      throw std::invalid_argument("no merge case \"" + name + "\" (small, medium, large)");
    }
    unsigned serial = 0;
    c.target = BuildTarget(fanouts, 0, leaves, "/volume1/share", serial);
    // The seed depends on the first fan-out, so medium and large draw different sequences. The
    // vector cannot be empty here, as unknown names have already thrown.
    Random random(0x5EEDULL + fanouts[0]);
    // The serial runs on from the target's leaves: medium used 0 to 899, so its first change gets
    // 900 and a replaced integer or real cannot equal an old one. The base path must match the one
    // given to BuildTarget for the paths to line up.
    c.changes = BuildChanges(c.target, random, serial, "/volume1/share");
  }
  c.peerTarget = ToPeer(c.target);
  c.peerChanges = ToPeer(c.changes);
  c.targetMembers = CountMembers(c.target, nullptr);
  c.changeMembers = CountMembers(c.changes, &c.changeLeaves);
  return c;
}

void VerifyCase(const MergeCase& c) {
  nlohmann::json expected = c.peerTarget;
  PeerMerge(expected, c.peerChanges);
  // Checked before the sides, because with changes that do nothing a merge that does nothing would
  // pass every comparison below.
  if (expected == c.peerTarget) {
    throw std::runtime_error(c.name + ": the changes leave the document as it is");
  }
  CheckSide(c, "JsonApplyChanges", expected,
            [&](Json::Value& t) { vakotrovik::JsonApplyChanges(t, c.changes); });
  CheckSide(c, "the merge without guards", expected,
            [&](Json::Value& t) { vakotrovik::JsonApplyChangesWithoutGuards(t, c.changes); });
  CheckSide(c, "the word-for-word merge", expected,
            [&](Json::Value& t) { WordForWordMerge(t, c.changes); });
}

void PeerMerge(nlohmann::json& target, const nlohmann::json& changes) {
  target.merge_patch(changes);
}

// The target must be an object or null, as must each member that `changes` gives an object for. A
// member that is absent is created as null by target[key] and becomes an object when the recursion
// first assigns into it.
void WordForWordMerge(Json::Value& target, const Json::Value& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const std::string key = it.key().asString();
    if (it->isNull()) {
      target.removeMember(key);
    } else if (it->isObject()) {
      WordForWordMerge(target[key], *it);
    } else {
      target[key] = *it;
    }
  }
}

// Numbers and booleans add just their type, so their values are not read. For {"ab": true} the sum
// is 7 for the object type, 2 for the name and 5 for the boolean type, 14 in all. Returning it
// gives the caller a result that depends on the whole walk.
std::size_t WalkOnce(const Json::Value& value) {
  auto sum = static_cast<std::size_t>(value.type());
  switch (value.type()) {
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) {
        sum += static_cast<std::size_t>(end - begin);
      }
      break;
    }
    case Json::objectValue:
      for (auto it = value.begin(); it != value.end(); ++it) {
        const char* end = nullptr;
        // Name and end come back as pointers into the object, so no std::string is built per
        // member.
        const char* begin = it.memberName(&end);
        sum += static_cast<std::size_t>(end - begin) + WalkOnce(*it);
      }
      break;
    case Json::arrayValue:
      for (const Json::Value& element : value) {
        sum += WalkOnce(element);
      }
      break;
    default:
      break;
  }
  return sum;
}

// Strings, numbers, booleans and nulls are convertible; nested arrays and objects are skipped. The
// result can thus be shorter than the array: ["a", 1, {}] gives "a" and "1".
std::vector<std::string> ArrayToVectorByHand(const Json::Value& array) {
  std::vector<std::string> values;
  values.reserve(array.size());
  for (const Json::Value& element : array) {
    if (element.isConvertibleTo(Json::stringValue)) {
      values.push_back(element.asString());
    }
  }
  return values;
}

// The array type is set at the start, so an empty vector gives an empty array and not a null.
Json::Value VectorToArrayByHand(const std::vector<std::string>& values) {
  Json::Value array(Json::arrayValue);
  for (const std::string& value : values) {
    array.append(Json::Value(value));
  }
  return array;
}

// The fixed parts take 29 + 4 characters and the index at least one, so each string has 34 or
// more.
std::vector<std::string> MakePathStrings(std::size_t count) {
  std::vector<std::string> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    values.push_back("/volume1/photo/2024/trip/img_" + std::to_string(i) + ".jpg");
  }
  return values;
}

// The hand-built array is both the expected result of one direction and the input of the other, so
// the second check is a full round trip back to `values`.
void VerifyConversions(const std::vector<std::string>& values) {
  const Json::Value array = VectorToArrayByHand(values);
  if (vakotrovik::Vec2JsonArr<std::string>(values) != array) {
    throw std::runtime_error("Vec2JsonArr gives another array than the hand-written loop");
  }
  if (vakotrovik::JsonArr2Vec<std::string>(array) != values ||
      ArrayToVectorByHand(array) != values) {
    throw std::runtime_error("JsonArr2Vec or the hand-written loop loses elements");
  }
}

}  // namespace vakomerge
