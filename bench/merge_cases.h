// The documents and change objects of the merge benchmarks, in jsoncpp and in
// nlohmann::json form, and every side the timed and the counting programs run.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vakomerge {

// One document and the change object applied to it, the same data in both
// libraries (the nlohmann form is converted once, up front).
struct MergeCase {
  std::string name;
  Json::Value target;
  Json::Value changes;
  nlohmann::json peerTarget;
  nlohmann::json peerChanges;
  std::size_t targetMembers = 0;  // object members at every depth
  std::size_t changeMembers = 0;  // object members of `changes`, every depth
  std::size_t changeLeaves = 0;   // members of `changes` that are not objects
};

// The case named "small", "medium" or "large"; throws std::invalid_argument
// for any other name. Always the same data for the same name.
MergeCase MakeCase(const std::string& name);

// Throws std::runtime_error unless every merge side turns a copy of the
// target into the same document as the peer, and that document differs from
// the target, so no side is measured doing less than the others.
void VerifyCase(const MergeCase& c);

// The peer: nlohmann::json's merge_patch, kept out of line so the timed and
// the counting programs run the same code, called as the library's merge is.
void PeerMerge(nlohmann::json& target, const nlohmann::json& changes);

// The merge written word for word on jsoncpp's std::string interface: the
// literal three steps (remove, recurse, assign), without the name-with-length
// calls and without the aliasing guards. For information.
void WordForWordMerge(Json::Value& target, const Json::Value& changes);

// A floor: one walk over `value`, reading every member name (its length) and
// every value (its type, and a string's length); returns a sum of them.
std::size_t WalkOnce(const Json::Value& value);

// Floors of the conversions: the loops a caller would write by hand.
std::vector<std::string> ArrayToVectorByHand(const Json::Value& array);
Json::Value VectorToArrayByHand(const std::vector<std::string>& values);

// `count` distinct path-like strings (too long for the small-string buffer).
std::vector<std::string> MakePathStrings(std::size_t count);

// Throws std::runtime_error unless the library's conversions give the same
// results as the hand-written loops on `values`.
void VerifyConversions(const std::vector<std::string>& values);

}  // namespace vakomerge
