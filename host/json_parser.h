// The host's reading of JSON text: strict, as the service reads payloads.
#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vakohost {

// Why a text is not JSON, and where.
struct JsonParseError {
  static constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);
  std::size_t offset = kNoOffset;  // the byte of the text it was found at
  std::string problem;             // one line
};

struct TextPosition {
  std::size_t line;    // from 1; lines end at '\n'
  std::size_t column;  // from 1, in bytes
};

// Where byte `offset` of `text` is (`offset` may be text.size(): its end).
TextPosition PositionOf(const std::string& text, std::size_t offset);

// Strict JSON (no comments, trailing commas, duplicate keys, raw control
// characters in strings, NUL bytes or text after the value) with a depth
// the service's payloads never reach, and no limit on size.
class JsonParser {
 public:
  static constexpr int kDepthLimit = 1000;

  JsonParser();
  ~JsonParser();
  JsonParser(const JsonParser&) = delete;
  JsonParser& operator=(const JsonParser&) = delete;

  // Parses all of `text` into `*value`; false with the first problem found
  // (`*value` may then hold what was read).
  bool Parse(const std::string& text, Json::Value* value, JsonParseError* error) const;

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

}  // namespace vakohost
