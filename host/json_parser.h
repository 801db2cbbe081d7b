// The host's reading of JSON text: strict, as the service reads payloads.
#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vakohost {

// A place in a text.
struct TextPosition {
  std::size_t line = 1;    // from 1; lines end at '\n'
  std::size_t column = 1;  // from 1, in bytes
};

// Why a text is not JSON, and where.
struct JsonParseError {
  bool placed = false;  // whether `at` says where it was found
  TextPosition at;
  bool tooHeavy = false;  // refused for the memory it takes, not as JSON
  std::string problem;    // one line
};

// Strict JSON (no comments, trailing commas, duplicate keys, raw control
// characters in strings, NUL bytes or text after the value) with a depth
// the service's payloads never reach, and a bound on the memory a text may
// take once parsed.
class JsonParser {
 public:
  static constexpr int kDepthLimit = 1000;

  // A text that would take more than `memoryLimit` bytes once parsed is
  // refused before any of it is parsed: a parsed number or empty container
  // takes about fifty times its text.
  explicit JsonParser(std::size_t memoryLimit);
  ~JsonParser();
  JsonParser(const JsonParser&) = delete;
  JsonParser& operator=(const JsonParser&) = delete;

  // Parses all of `text` into `*value`; false with the first problem found
  // (`*value` may then hold what was read).
  bool Parse(const std::string& text, Json::Value* value, JsonParseError* error) const;

 private:
  std::size_t memoryLimit_;
  std::unique_ptr<Json::CharReader> reader_;
};

}  // namespace vakohost
