// Differential fuzz target of the support layer's JSON text writer: every
// value must be written byte for byte as jsoncpp's StreamWriterBuilder writes
// it with the same settings (indentation "", commentStyle "None", emitUTF8).
//
// Input: byte 0 = flags, then JSON text (parsed as a caller would, comments
// collected, at most fuzz::kJsonStackLimit deep).
//   bit 0      rebuild every array without its null elements, leaving gaps
//              (an array built by index), and every object member by member
//   bit 1      wrap the value in objects (member names a..z), else in arrays
//   bits 2..7  wrap depth / 4: the value is put that many times 4 levels
//              deeper, up to 252, still shallow enough for jsoncpp's writer
// Invariants:
//  - AppendData(v) is ", data=" followed by jsoncpp's text of v;
//  - the plug-in's readers put the same text in their reasons: a required
//    member that is absent gives "Missing property: <key>, data=<text>" for
//    an object, "Not an object, data=<text>" for anything else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/json_value.h"
#include "fuzz_support.h"

namespace {

constexpr char kTarget[] = "fuzz_json_text";

// `v` with the null elements of every array left out (positions kept) and
// every object rebuilt member by member; comments are not carried over. The
// parser's depth limit bounds the recursion.
Json::Value Rebuilt(const Json::Value& v) {
  if (v.isArray()) {
    Json::Value out(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      if (!v[i].isNull()) {
        out[i] = Rebuilt(v[i]);
      }
    }
    // Trailing nulls are kept as elements, so the size stays.
    out.resize(v.size());
    return out;
  }
  if (v.isObject()) {
    Json::Value out(Json::objectValue);
    for (auto it = v.begin(); it != v.end(); ++it) {
      out[it.name()] = Rebuilt(*it);
    }
    return out;
  }
  return v;
}

void Wrap(Json::Value& v, unsigned levels, bool inObjects) {
  for (unsigned level = 0; level < levels; ++level) {
    Json::Value outer(inObjects ? Json::objectValue : Json::arrayValue);
    if (inObjects) {
      outer[std::string(1, static_cast<char>('a' + level % 26))].swap(v);
    } else {
      outer.append(Json::Value()).swap(v);
    }
    v.swap(outer);
  }
}

// A member name the object does not have.
std::string AbsentKey(const Json::Value& obj) {
  std::string key = "\001absent";
  while (fuzz::FindMember(obj, key) != nullptr) {
    key += '!';
  }
  return key;
}

void CheckReaderReason(const Json::Value& v, const std::string& expected) {
  const std::string key = v.isObject() ? AbsentKey(v) : "path";
  const std::string head = v.isObject() ? "Missing property: " + key : "Not an object";
  std::string out;
  try {
    vakotrovik::GetJsonValue<std::string>(out, v, key, true);
  } catch (const vakotrovik::Error& e) {
    if (e.GetReason() != head + expected) {
      fuzz::Fail(kTarget, "the reader's reason is \"" + e.GetReason() + "\", expected \"" + head +
                              expected + "\"");
    }
    return;
  }
  fuzz::Fail(kTarget, "the reader did not throw for " + expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const unsigned flags = data[0];
  Json::Value value;
  if (!fuzz::ParseJson(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), value)) {
    return 0;
  }
  if ((flags & 1U) != 0) {
    value = Rebuilt(value);
  }
  Wrap(value, (flags >> 2) * 4, (flags & 2U) != 0);

  const std::string expected = ", data=" + fuzz::CompactJson(value);
  const std::string written = vakotrovik::AppendData(value);
  if (written != expected) {
    std::size_t at = 0;
    while (at < written.size() && at < expected.size() && written[at] == expected[at]) {
      ++at;
    }
    fuzz::Fail(kTarget, "AppendData wrote \"" + written + "\", jsoncpp writes \"" + expected +
                            "\" (they differ from byte " + std::to_string(at) + ")");
  }
  CheckReaderReason(value, expected);
  return 0;
}
