// Strict JSON reading for the host, with jsoncpp's messages on one line.
#include "json_parser.h"

#include <cstddef>

#include "escape.h"
#include "support/json_errors.h"

namespace vakohost {
namespace {

// jsoncpp takes raw control characters in strings, which JSON forbids (they
// must be escaped). On text jsoncpp has accepted, strings are the only place
// a quote can stand, so quotes and escapes alone tell what is inside one.
// The position of the first such character as "Line L, Column C: ...", or
// "" when there is none.
std::string RawControlCharacter(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  bool inString = false;
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (inString && byte < 0x20) {
      return "Line " + std::to_string(line) + ", Column " + std::to_string(i - lineStart + 1) +
             ": unescaped control character 0x" + kHex[byte >> 4] + kHex[byte & 0xf] +
             " in a string";
    }
    if (byte == '\\' && inString) {
      ++i;  // the escaped character, a quote or a backslash among them
    } else if (byte == '"') {
      inString = !inString;
    } else if (byte == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return std::string();
}

}  // namespace

JsonParser::JsonParser() {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Any JSON type is a payload: rejecting a bad one is the plug-in's job.
  builder["strictRoot"] = false;
  builder["stackLimit"] = kDepthLimit;
  reader_.reset(builder.newCharReader());
}

JsonParser::~JsonParser() = default;

bool JsonParser::Parse(const std::string& text, Json::Value* value, std::string* error) const {
  std::string messages;
  try {
    if (reader_->parse(text.data(), text.data() + text.size(), value, &messages)) {
      *error = RawControlCharacter(text);
      return error->empty();
    }
  } catch (const Json::Exception& e) {
    // jsoncpp throws rather than fails when the depth limit is exceeded.
    messages = e.what();
  }
  *error = OneLine(vakoplatform::FlattenJsonErrors(messages));
  return false;
}

}  // namespace vakohost
