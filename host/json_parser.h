// The host's reading of JSON text: strict, as the service reads payloads.
#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

namespace vakohost {

// Strict JSON (no comments, trailing commas, duplicate keys, raw control
// characters in strings or text after the value) with a depth the
// service's payloads never reach, and no limit on size.
class JsonParser {
 public:
  static constexpr int kDepthLimit = 1000;

  JsonParser();
  ~JsonParser();
  JsonParser(const JsonParser&) = delete;
  JsonParser& operator=(const JsonParser&) = delete;

  // Parses all of `text` into `*value`; false with a one-line message
  // (`*value` may then hold what was read).
  bool Parse(const std::string& text, Json::Value* value, std::string* error) const;

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

}  // namespace vakohost
