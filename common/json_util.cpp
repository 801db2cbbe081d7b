// The JSON merge and the array conversions.
#include "common/json_util.h"

#include "common/common.h"

namespace vakotrovik {
namespace {

bool IsContainer(const Json::Value& value) {
  const Json::ValueType type = value.type();
  return type == Json::arrayValue || type == Json::objectValue;
}

// True when `node` lies anywhere below the container `tree`. Leaves are
// compared where they stand, without a call of their own.
bool ContainsBelow(const Json::Value& tree, const Json::Value* node) {
  for (const Json::Value& child : tree) {
    if (&child == node || (IsContainer(child) && ContainsBelow(child, node))) {
      return true;
    }
  }
  return false;
}

// True when `node` is `tree` or lies anywhere below it.
bool Contains(const Json::Value& tree, const Json::Value* node) {
  return &tree == node || (IsContainer(tree) && ContainsBelow(tree, node));
}

// Applies the object `changes` to `target`.
//
// Guarded, it watches for `changes` lying inside `target`: before any write
// that would insert into, replace or remove a value holding `guarded` (the
// change value of the whole call) it stops and returns false. Nothing of the
// change value has been touched then, since the merge only ever writes
// values that these tests cleared, so the caller can run the merge again on
// a copy: a merge applied over part of itself gives the same result as the
// merge alone. The tests cost one comparison per value the merge writes into
// and a walk of what it replaces or removes, which it frees anyway.
template <bool kGuarded>
bool Merge(Json::Value& target, const Json::Value& changes, const Json::Value* guarded) {
  if (kGuarded && &target == guarded) {
    return false;
  }
  bool targetIsObject = target.type() == Json::objectValue;
  for (auto it = changes.begin(), end = changes.end(); it != end; ++it) {
    const Json::Value& change = *it;
    const Json::ValueType type = change.type();
    // The name as stored, NUL bytes included: the std::string overloads of
    // removeMember stop at the first NUL and would remove another member.
    const char* nameEnd = nullptr;
    const char* name = it.memberName(&nameEnd);
    if (type == Json::nullValue) {
      if (targetIsObject) {
        if (kGuarded) {
          const Json::Value* member = target.find(name, nameEnd);
          if (member == nullptr) {
            continue;
          }
          if (Contains(*member, guarded)) {
            return false;
          }
        }
        target.removeMember(name, nameEnd, nullptr);
      }
      continue;
    }
    if (!targetIsObject) {
      // A value that cannot hold members is treated as null: it becomes an
      // object once a member has to be written into it.
      if (kGuarded && Contains(target, guarded)) {
        return false;
      }
      target = Json::Value(Json::objectValue);
      targetIsObject = true;
    }
    Json::Value& member = *target.demand(name, nameEnd);
    if (type == Json::objectValue) {
      if (!Merge<kGuarded>(member, change, guarded)) {
        return false;
      }
    } else {
      if (kGuarded && Contains(member, guarded)) {
        return false;
      }
      // Copy and swap: jsoncpp's copy() frees the old value before it has
      // the new one, and leaves a dangling payload when that allocation fails.
      member = change;
    }
  }
  return true;
}

}  // namespace

void JsonApplyChanges(Json::Value& target, const Json::Value& changes) {
  if (changes.type() != Json::objectValue) {
    return;
  }
  // `target` inside `changes`: the first write would already alter what is
  // still to be read, so that case works from a copy at once. `changes`
  // inside `target` is found by the merge itself, before it does harm.
  if (!Contains(changes, &target) && Merge<true>(target, changes, &changes)) {
    return;
  }
  // The copy is the point: it cannot change while `target` does.
  const Json::Value copy = changes;  // NOLINT(performance-unnecessary-copy-initialization)
  Merge<false>(target, copy, nullptr);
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
