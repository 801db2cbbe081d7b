// The JSON merge and the array conversions.
#include "common/json_util.h"

#include "common/common.h"

namespace vakotrovik {
namespace {

// True when `node` is `tree` or lies anywhere below it.
bool Contains(const Json::Value& tree, const Json::Value* node) {
  if (&tree == node) {
    return true;
  }
  if (tree.isArray() || tree.isObject()) {
    for (const Json::Value& child : tree) {
      if (Contains(child, node)) {
        return true;
      }
    }
  }
  return false;
}

// True when merging `changes` into `target` would write into, or destroy, the
// value `guarded`. It follows only the paths the merge takes, so it costs a
// lookup per change member plus a walk of what the merge would discard
// anyway; nothing else of the target is visited.
bool MergeReaches(const Json::Value& target, const Json::Value& changes,
                  const Json::Value* guarded) {
  if (&target == guarded) {
    return true;
  }
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const Json::Value& change = *it;
    if (!target.isObject()) {
      if (change.isNull()) {
        continue;
      }
      // The value is replaced by an object: what it held is discarded and
      // everything below is new.
      return Contains(target, guarded);
    }
    const char* end = nullptr;
    const char* begin = it.memberName(&end);
    const Json::Value* member = target.find(begin, end);
    if (member == nullptr) {
      continue;
    }
    if (change.isObject() ? MergeReaches(*member, change, guarded) : Contains(*member, guarded)) {
      return true;
    }
  }
  return false;
}

// The merge proper; `changes` is an object that does not overlap `target`.
void Merge(Json::Value& target, const Json::Value& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const Json::Value& change = *it;
    const char* end = nullptr;
    // The name as stored, NUL bytes included: the std::string overloads of
    // removeMember stop at the first NUL and would remove another member.
    const char* begin = it.memberName(&end);
    if (change.isNull()) {
      if (target.isObject()) {
        target.removeMember(begin, end, nullptr);
      }
      continue;
    }
    if (!target.isObject()) {
      target = Json::Value(Json::objectValue);
    }
    Json::Value& member = *target.demand(begin, end);
    if (change.isObject()) {
      Merge(member, change);
    } else {
      member = change;
    }
  }
}

}  // namespace

void JsonApplyChanges(Json::Value& target, const Json::Value& changes) {
  if (!changes.isObject()) {
    return;
  }
  // Walking `changes` while writing `target` is only safe when neither holds
  // the other along the merge's paths; otherwise work from a copy.
  if (Contains(changes, &target) || MergeReaches(target, changes, &changes)) {
    // The copy is the point: it cannot change while `target` does.
    const Json::Value copy = changes;  // NOLINT(performance-unnecessary-copy-initialization)
    Merge(target, copy);
    return;
  }
  Merge(target, changes);
}

template <typename T>
Json::Value Vec2JsonArr(const std::vector<T>& values) {
  Json::Value array(Json::arrayValue);
  for (const T& value : values) {
    array.append(Json::Value(value));
  }
  return array;
}

template <typename T>
std::vector<T> JsonArr2Vec(const Json::Value& array) {
  std::vector<T> values;
  values.reserve(array.size());
  for (const Json::Value& element : array) {
    if (isJsonType<T>(element)) {
      values.push_back(asJsonType<T>(element));
    }
  }
  return values;
}

template Json::Value Vec2JsonArr<std::string>(const std::vector<std::string>&);
template std::vector<std::string> JsonArr2Vec<std::string>(const Json::Value&);

}  // namespace vakotrovik
