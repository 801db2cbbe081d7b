// JSON toolkit: the in-place merge of a change object, and conversions
// between JSON arrays and vectors.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "common/export.h"

namespace vakotrovik {

// Applies `changes` to `target` in place, member by member, at every depth:
//  - a null member removes the target member of that name (if any);
//  - an object member is merged into the target member of that name, which
//    is created as null when missing, by these same rules;
//  - any other member (string, number, boolean, array) replaces the target
//    member of that name whole; arrays are never merged element-wise.
// Members that `changes` does not name stay as they are. A change value that
// is not an object (null, a scalar or an array) has no members and changes
// nothing. A null can never be stored this way; a member created for a nested
// change that then writes nothing (an empty object, or only nulls) stays null.
//
// A target value that cannot hold members (a string, number, boolean or
// array) is treated as null: the moment a member has to be created or
// reached in it, it is first replaced by an empty object; a null change
// member aimed at it removes nothing. So {"a":"x"} with {"a":{"b":1}} gives
// {"a":{"b":1}}, while {"a":{}} or {"a":{"b":null}} leaves "x" as it is.
//
// `changes` may be `target` itself or lie inside it (or hold it): the result
// is then as if a copy of `changes` had been taken before the call.
// Member names are compared whole, NUL bytes included.
//
// Never throws vakotrovik::Error. An allocation failure passes to the caller
// with the members handled so far applied and the rest not (no rollback).
// Recurses once per level of nesting of `changes`; no depth limit is set. Its
// searches of the target take no stack per level of it, but jsoncpp copies
// the values taken from `changes` and frees the values replaced or removed
// recursively, once per level of each.
VAKOTROVIK_EXPORT void JsonApplyChanges(Json::Value& target, const Json::Value& changes);

// A JSON array (never null) of the elements of `values`, in order.
template <typename T>
VAKOTROVIK_EXPORT Json::Value Vec2JsonArr(const std::vector<T>& values);

// The elements of `array` that read as T (isJsonType<T>), converted with
// asJsonType<T>, in iteration order; other elements are skipped. A value
// that is not an array gives its object members' values, or nothing.
template <typename T>
VAKOTROVIK_EXPORT std::vector<T> JsonArr2Vec(const Json::Value& array);

extern template VAKOTROVIK_EXPORT Json::Value Vec2JsonArr<std::string>(
    const std::vector<std::string>&);
extern template VAKOTROVIK_EXPORT std::vector<std::string> JsonArr2Vec<std::string>(
    const Json::Value&);

}  // namespace vakotrovik
