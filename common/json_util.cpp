// The JSON merge and the array conversions.
#include "common/json_util.h"

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <optional>
#include <vector>

#include "common/common.h"
#include "common/json_util_unguarded.h"
#include "common/local.h"

namespace vakotrovik {
namespace {

// A walk of the target beside the change pays when the change names at least
// one member in this many of the target's; below that, a lookup per change
// member is cheaper. Measured on objects of 8 to 100 members: 3 and 4 cost
// the fewest instructions, 2 more, and 8 or more costs time on large objects,
// where the walk reads every member's name.
constexpr Json::ArrayIndex kWalkSpan = 4;

// The order of jsoncpp's object members: names compared byte by byte as
// unsigned char, a name before every longer one it begins. Member names are
// short: a loop in place costs what a call of memcmp costs.
int CompareNames(const char* a, const char* aEnd, const char* b, const char* bEnd) {
  const auto aLength = static_cast<std::size_t>(aEnd - a);
  const auto bLength = static_cast<std::size_t>(bEnd - b);
  const std::size_t common = std::min(aLength, bLength);
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

// True when `node` lies anywhere below `tree`, a container of `size`
// children. A loop with a stack of its own, not a call per level: the depth
// of `tree` is the caller's data. Kept out of the merge's own frame, which
// is repeated once per level of the change value.
[[gnu::noinline]] bool ContainsBelow(const Json::Value& tree, Json::ArrayIndex size,
                                     const Json::Value* node) {
  // Where to go on in each container the walk has entered, when it has more.
  struct Resume {
    Json::Value::const_iterator next;
    Json::ArrayIndex left;
  };
  // The first levels fit in a buffer on the stack; a deeper walk takes the heap.
  constexpr std::size_t kLevelsOnStack = 16;
  alignas(Resume) std::byte buffer[kLevelsOnStack * sizeof(Resume)];
  std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer);
  std::pmr::vector<Resume> pending(&arena);
  pending.reserve(kLevelsOnStack);
  Json::Value::const_iterator next = tree.begin();
  Json::ArrayIndex left = size;
  for (;;) {
    while (left == 0) {
      if (pending.empty()) {
        return false;
      }
      next = pending.back().next;
      left = pending.back().left;
      pending.pop_back();
    }
    const Json::Value& child = *next;
    if (&child == node) {
      return true;
    }
    ++next;
    --left;
    // Most values hold nothing: their type alone says so, one call cheaper than size().
    const Json::ValueType type = child.type();
    if (type != Json::arrayValue && type != Json::objectValue) {
      continue;
    }
    if (const Json::ArrayIndex childSize = child.size(); childSize > 0) {
      if (left > 0) {
        pending.push_back({next, left});
      }
      next = child.begin();
      left = childSize;
    }
  }
}

// True when `node` is `tree` or lies anywhere below it.
bool Contains(const Json::Value& tree, const Json::Value* node) {
  if (&tree == node) {
    return true;
  }
  const Json::ArrayIndex size = tree.size();
  return size > 0 && ContainsBelow(tree, size, node);
}

// True when the object `changes` names members and none of them is null or an
// object: merged into a value that holds no members, it gives a copy of
// itself. Only one level is looked at, so no member is looked at twice.
bool IsFlatRecord(const Json::Value& changes) {
  Json::ArrayIndex left = changes.size();
  if (left == 0) {
    return false;
  }
  for (auto it = changes.begin(); left > 0; ++it, --left) {
    const Json::ValueType type = it->type();
    if (type == Json::nullValue || type == Json::objectValue) {
      return false;
    }
  }
  return true;
}

// What the guarded merge watches for: the change value of the whole call
// lying inside the target, where a write into the target could alter or free
// it before it has been read whole.
class Watch {
 public:
  explicit Watch(const Json::Value& changes) : changes_(&changes) {}

  // True when `target` is the change value: a merge into it would write into
  // what is still to be read.
  bool Is(const Json::Value& target) const { return &target == changes_; }

  // True when writing over `value` would free the change value.
  bool IsIn(const Json::Value& value) const { return Contains(value, changes_); }

  // Removes the member `name` of the object `target`, if it has one, for a
  // merge that has not come upon the member on a walk. Returns false when the
  // member held the change value, which then stays alive until the end of
  // the call. jsoncpp removes a member only by name, so the member is judged
  // once it is out rather than before: one lookup, not two. jsoncpp hands it
  // over whole (its containers move, nothing is copied): a change value below
  // it stays where it was, and when it was the change value itself, its
  // members, the first one included, are now `removed`'s.
  bool RemoveMember(Json::Value& target, const char* name, const char* nameEnd) {
    if (first_ == nullptr) {
      first_ = &*changes_->begin();  // the merge removes something: it has members
    }
    Json::Value removed;
    if (!target.removeMember(name, nameEnd, &removed)) {
      return true;
    }
    const bool wasChanges =
        removed.type() == Json::objectValue && !removed.empty() && &*removed.begin() == first_;
    if (!wasChanges && !Contains(removed, changes_)) {
      return true;
    }
    kept_.emplace().swap(removed);
    if (wasChanges) {
      changes_ = &*kept_;
    }
    return false;
  }

  // Where the change value is: where the caller passed it, or, once the merge
  // has removed it from the target, here.
  const Json::Value& Changes() const { return *changes_; }

 private:
  const Json::Value* changes_;
  const Json::Value* first_ = nullptr;  // its first member, which nothing else can be
  // Made only when needed: most calls never keep anything.
  std::optional<Json::Value> kept_;
};

// Applies the object `changes` to `target`.
//
// Where the change names enough of the target's members, the target's members
// are walked beside the change's, both in jsoncpp's key order, so a member
// found on the way is replaced or entered in place; only insertions and
// removals then go through the map. Elsewhere each change member is looked up.
//
// Guarded, it watches for `changes` lying inside `target`: before any write
// that would insert into or replace a value holding the change value of the
// whole call, and right after removing one, it stops and returns false.
// Nothing of the change value has been touched then, since the merge only
// ever writes values that these tests cleared, and a removed one is kept
// whole; so the caller can run the merge again on a copy: a merge applied
// over part of itself gives the same result as the merge alone. Inserting
// into an object never moves its members, so only the objects the merge
// enters are compared, and only the containers it replaces or removes are
// searched, which it frees anyway.
template <bool kGuarded>
bool Merge(Json::Value& target, const Json::Value& changes, Watch* watch) {
  if (kGuarded && watch->Is(target)) {
    return false;
  }
  bool targetIsObject = target.type() == Json::objectValue;
  if (!targetIsObject && IsFlatRecord(changes)) {
    // One copy instead of a member at a time, each of them a new entry.
    if (kGuarded && watch->IsIn(target)) {
      return false;
    }
    target = changes;
    return true;
  }
  Json::ArrayIndex changesLeft = changes.size();
  // The walk: `at` is the first target member it has not passed yet.
  Json::Value::iterator at = target.begin();
  Json::ArrayIndex targetLeft = targetIsObject ? target.size() : 0;
  const bool walking = targetIsObject && targetLeft / kWalkSpan <= changesLeft;
  const char* atEnd = nullptr;
  const char* atName = walking && targetLeft > 0 ? at.memberName(&atEnd) : nullptr;
  const auto pass = [&] {
    ++at;
    if (--targetLeft > 0) {
      atName = at.memberName(&atEnd);
    }
  };
  for (auto it = changes.begin(); changesLeft > 0; ++it, --changesLeft) {
    const Json::Value& change = *it;
    const Json::ValueType type = change.type();
    // The name as stored, NUL bytes included: the std::string overloads of
    // removeMember stop at the first NUL and would remove another member.
    const char* nameEnd = nullptr;
    const char* name = it.memberName(&nameEnd);
    // The target's member of that name, if the walk comes upon it.
    Json::Value* member = nullptr;
    if (walking) {
      int order = 1;
      while (targetLeft > 0 && (order = CompareNames(atName, atEnd, name, nameEnd)) < 0) {
        pass();
      }
      if (order == 0) {
        member = &*at;
        pass();
      }
    }
    if (type == Json::nullValue) {
      // Nothing to remove: a walk that has not come upon the name has shown
      // that it is not there.
      if (!targetIsObject || (walking && member == nullptr)) {
        continue;
      }
      if (!kGuarded) {
        target.removeMember(name, nameEnd, nullptr);
      } else if (member == nullptr) {
        if (!watch->RemoveMember(target, name, nameEnd)) {
          return false;
        }
      } else {
        if (watch->IsIn(*member)) {
          return false;
        }
        target.removeMember(name, nameEnd, nullptr);
      }
      continue;
    }
    if (!targetIsObject) {
      // A value that cannot hold members is treated as null: it becomes an
      // object once a member has to be written into it.
      if (kGuarded && watch->IsIn(target)) {
        return false;
      }
      target = Json::Value(Json::objectValue);
      targetIsObject = true;
    }
    if (member == nullptr) {
      member = target.demand(name, nameEnd);
    }
    if (type == Json::objectValue) {
      if (!Merge<kGuarded>(*member, change, watch)) {
        return false;
      }
    } else {
      if (kGuarded && watch->IsIn(*member)) {
        return false;
      }
      // Copy and swap: jsoncpp's copy() frees the old value before it has
      // the new one, and leaves a dangling payload when that allocation fails.
      *member = change;
    }
  }
  return true;
}

}  // namespace

#ifndef VAKO_MERGE_WITHOUT_GUARDS

namespace {

// The merge from a copy of `changes`, for a call whose change value and target
// overlap. The copy is the point: it cannot change while `target` does.
void MergeFromCopy(Json::Value& target, const Json::Value& changes) {
  const Json::Value copy = changes;  // NOLINT(performance-unnecessary-copy-initialization)
  Merge<false>(target, copy, nullptr);
}

}  // namespace

void JsonApplyChanges(Json::Value& target, const Json::Value& changes) {
  if (changes.type() != Json::objectValue) {
    return;
  }
  // `target` inside `changes`: the first write would already alter what is
  // still to be read, so that case works from a copy at once. `changes`
  // inside `target` is found by the merge itself, before it does harm.
  if (Contains(changes, &target)) {
    MergeFromCopy(target, changes);
    return;
  }
  Watch watch(changes);
  if (!Merge<true>(target, changes, &watch)) {
    MergeFromCopy(target, watch.Changes());
  }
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
    if (local::isJsonType<T>(element)) {
      values.push_back(local::asJsonType<T>(element));
    }
  }
  return values;
}

template Json::Value Vec2JsonArr<std::string>(const std::vector<std::string>&);
template std::vector<std::string> JsonArr2Vec<std::string>(const Json::Value&);

#else

// Only the merge benchmark sets VAKO_MERGE_WITHOUT_GUARDS, building this file a
// second time for its reference: the merge above with its guards compiled
// out, the path JsonApplyChanges takes on a copy, and nothing else.
void JsonApplyChangesWithoutGuards(Json::Value& target, const Json::Value& changes) {
  if (changes.type() == Json::objectValue) {
    Merge<false>(target, changes, nullptr);
  }
}

#endif

}  // namespace vakotrovik
