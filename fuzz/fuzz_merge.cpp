// Fuzz target of the JSON merge JsonApplyChanges, aliased calls included,
// and of the array conversions Vec2JsonArr / JsonArr2Vec<std::string>,
// checked against small independent models.
//
// Input: byte 0 = mode, then `steps` path bytes, then JSON text A, '\n',
// JSON text B.
//   bits 0..1  0 plain: JsonApplyChanges(A, B)
//              1 self: JsonApplyChanges(A, A)
//              2 into the whole from a part: JsonApplyChanges(A, <part of A>)
//              3 into a part from the whole: JsonApplyChanges(<part of A>, A)
//   bits 2..3  steps - 1: the part is reached from A by up to 4 steps, each
//              path byte picking member/element (byte mod size); a step into
//              a value with no children ends the path there
// Invariants:
//  - the result equals the model's merge applied to a copy of the target
//    with a copy of the change value taken before the call (aliasing means
//    "as if copied first"); in plain mode the change value is left as it was;
//  - JsonArr2Vec<std::string> of A, of B and of the merge result equals the
//    model: the children (elements, or object member values) that are
//    null, a number, a boolean or a string, as asString, in order;
//  - Vec2JsonArr of the input split at '\n' is an array of exactly those
//    strings, and JsonArr2Vec<std::string> gives the same vector back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "fuzz_support.h"

namespace {

constexpr char kTarget[] = "fuzz_merge";

// The merge rules of common/json_util.h, written as value-to-value steps on
// copies, so aliasing cannot arise in the model.
Json::Value ModelMerge(Json::Value target, const Json::Value& changes) {
  if (!changes.isObject()) {
    return target;  // no members, so nothing to apply
  }
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const std::string name = it.name();
    const Json::Value& change = *it;
    const char* begin = name.data();
    const char* end = begin + name.size();
    if (change.isNull()) {
      // Removal; a value without members has nothing to remove.
      if (target.isObject()) {
        target.removeMember(begin, end, nullptr);
      }
      continue;
    }
    // Every other change creates or reaches a member, so a value that cannot
    // hold one turns into an empty object first.
    if (!target.isObject()) {
      target = Json::Value(Json::objectValue);
    }
    const Json::Value* existing = target.find(begin, end);
    Json::Value merged = change.isObject()
                             ? ModelMerge(existing != nullptr ? *existing : Json::Value(), change)
                             : change;
    *target.demand(begin, end) = merged;
  }
  return target;
}

std::vector<std::string> ModelArr2Vec(const Json::Value& v) {
  std::vector<std::string> out;
  if (v.isArray() || v.isObject()) {
    for (const Json::Value& child : v) {
      if (fuzz::IsTextLike(child)) {
        out.push_back(child.asString());
      }
    }
  }
  return out;
}

void CheckArr2Vec(const Json::Value& v, const char* which) {
  const std::vector<std::string> got = vakotrovik::JsonArr2Vec<std::string>(v);
  if (got != ModelArr2Vec(v)) {
    fuzz::Fail(kTarget, std::string("JsonArr2Vec<std::string>(") + which + "=" +
                            fuzz::CompactJson(v) + ") differs from the model");
  }
}

void CheckVectorRoundTrip(const std::string& input) {
  std::vector<std::string> values;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = input.find('\n', begin);
    values.push_back(input.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos) {
      break;
    }
    begin = end + 1;
  }
  const Json::Value array = vakotrovik::Vec2JsonArr(values);
  if (!array.isArray() || array.size() != values.size()) {
    fuzz::Fail(kTarget, "Vec2JsonArr gave " + fuzz::CompactJson(array) + " for " +
                            std::to_string(values.size()) + " strings");
  }
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
    const char* b = nullptr;
    const char* e = nullptr;
    if (!array[i].isString() || !array[i].getString(&b, &e) || std::string(b, e) != values[i]) {
      fuzz::Fail(kTarget, "Vec2JsonArr element " + std::to_string(i) + " is " +
                              fuzz::CompactJson(array[i]) + ", not the string given");
    }
  }
  if (vakotrovik::JsonArr2Vec<std::string>(array) != values) {
    fuzz::Fail(kTarget, "JsonArr2Vec<std::string>(Vec2JsonArr(v)) != v for v from the input");
  }
}

// The child of `v` that `pick` selects, or null when `v` has none.
template <typename V>
V* Child(V& v, std::uint8_t pick) {
  if (!(v.isArray() || v.isObject()) || v.empty()) {
    return nullptr;
  }
  auto it = v.begin();
  for (unsigned i = static_cast<unsigned>(pick) % v.size(); i > 0; --i) {
    ++it;
  }
  return &*it;
}

// Follows `path` from `root` as far as it goes.
Json::Value& Follow(Json::Value& root, const std::vector<std::uint8_t>& path) {
  Json::Value* at = &root;
  for (const std::uint8_t pick : path) {
    Json::Value* next = Child(*at, pick);
    if (next == nullptr) {
      break;
    }
    at = next;
  }
  return *at;
}

void CheckMerge(unsigned mode, const std::vector<std::uint8_t>& path, const Json::Value& a,
                const Json::Value& b) {
  static const char* const kModes[] = {"JsonApplyChanges(A, B)", "JsonApplyChanges(A, A)",
                                       "JsonApplyChanges(A, <part of A>)",
                                       "JsonApplyChanges(<part of A>, A)"};
  Json::Value expected = a;
  Json::Value actual = a;
  switch (mode) {
    case 0:
      expected = ModelMerge(a, b);
      {
        // A copy of its own for the merge to read, held against b afterwards.
        const Json::Value changes = b;  // NOLINT(performance-unnecessary-copy-initialization)
        vakotrovik::JsonApplyChanges(actual, changes);
        if (changes != b) {
          fuzz::Fail(kTarget, "the change value was modified: " + fuzz::CompactJson(changes));
        }
      }
      break;
    case 1:
      expected = ModelMerge(a, a);
      vakotrovik::JsonApplyChanges(actual, actual);
      break;
    case 2: {
      const Json::Value part = Follow(expected, path);
      expected = ModelMerge(a, part);
      vakotrovik::JsonApplyChanges(actual, Follow(actual, path));
      break;
    }
    default: {
      Json::Value& part = Follow(expected, path);
      part = ModelMerge(part, a);
      vakotrovik::JsonApplyChanges(Follow(actual, path), actual);
      break;
    }
  }
  if (actual != expected) {
    fuzz::Fail(kTarget, std::string(kModes[mode]) + " with A=" + fuzz::CompactJson(a) +
                            (mode == 0 ? " B=" + fuzz::CompactJson(b) : std::string()) + " gave " +
                            fuzz::CompactJson(actual) + ", the model " +
                            fuzz::CompactJson(expected));
  }
  CheckArr2Vec(actual, "merge result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const unsigned mode = data[0] & 3U;
  const std::size_t steps = std::min<std::size_t>(((data[0] >> 2) & 3U) + 1, size - 1);
  const std::vector<std::uint8_t> path(data + 1, data + 1 + steps);
  const std::string rest(reinterpret_cast<const char*>(data) + 1 + steps, size - 1 - steps);

  CheckVectorRoundTrip(rest);

  const std::size_t newline = rest.find('\n');
  Json::Value a;
  if (!fuzz::ParseJson(rest.substr(0, newline), a)) {
    return 0;
  }
  Json::Value b;
  if (newline == std::string::npos || !fuzz::ParseJson(rest.substr(newline + 1), b)) {
    if (mode == 0) {
      return 0;
    }
    b = Json::Value();
  }
  CheckArr2Vec(a, "A");
  CheckArr2Vec(b, "B");
  CheckMerge(mode, path, a, b);
  return 0;
}
