// Strict JSON reading for the host, with the first of jsoncpp's problems and
// where it was found.
#include "json_parser.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "escape.h"
#include "support/json_errors.h"

namespace vakohost {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What jsoncpp takes and JSON forbids: raw control characters in strings
// (they must be escaped), and a NUL byte anywhere, which jsoncpp reads as
// the end of the text, whatever follows it. On text jsoncpp has accepted,
// strings are the only place a quote can stand, so quotes and escapes alone
// tell what is inside one.
bool ForbiddenByte(const std::string& text, JsonParseError* error) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (inString && byte < 0x20) {
      error->offset = i;
      error->problem = std::string("unescaped control character 0x") + kHex[byte >> 4] +
                       kHex[byte & 0xf] + " in a string";
      return true;
    }
    if (byte == 0) {
      error->offset = i;
      error->problem = "NUL byte after the value";
      return true;
    }
    if (byte == '\\' && inString) {
      ++i;  // the escaped character, a quote or a backslash among them
    } else if (byte == '"') {
      inString = !inString;
    }
  }
  return false;
}

// The offset of jsoncpp's "Line L, Column C" in `text`: jsoncpp ends a line
// at "\r\n", '\r' or '\n'.
std::size_t OffsetOfLineAndColumn(const std::string& text, unsigned long line,
                                  unsigned long column) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size() && line > 1; ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
      --line;
    }
  }
  const std::size_t offset = start + column - 1;
  return line == 1 && column >= 1 && offset <= text.size() ? offset : JsonParseError::kNoOffset;
}

// The first of jsoncpp's errors, worded "* Line L, Column C\n  PROBLEM\n"
// (perhaps with a "See Line ..." line after).
JsonParseError FirstJsonError(const std::string& text, const std::string& messages) {
  JsonParseError error;
  constexpr char kLine[] = "* Line ";
  constexpr char kColumn[] = ", Column ";
  if (messages.compare(0, sizeof(kLine) - 1, kLine) == 0) {
    char* end = nullptr;
    const unsigned long line = std::strtoul(messages.c_str() + sizeof(kLine) - 1, &end, 10);
    if (std::strncmp(end, kColumn, sizeof(kColumn) - 1) == 0) {
      const unsigned long column = std::strtoul(end + sizeof(kColumn) - 1, &end, 10);
      const std::size_t begin =
          messages.find_first_not_of(" \t\r\n", static_cast<std::size_t>(end - messages.c_str()));
      if (begin != std::string::npos) {
        const std::size_t stop = messages.find('\n', begin);
        error.problem = messages.substr(begin, stop == std::string::npos ? stop : stop - begin);
        error.offset = OffsetOfLineAndColumn(text, line, column);
        return error;
      }
    }
  }
  error.problem = vakoplatform::FlattenJsonErrors(messages);
  return error;
}

// Where jsoncpp gave up on a text nested deeper than `limit`: the first
// value inside `limit` containers. The text before it is JSON, as jsoncpp
// read all of it.
std::size_t TooDeep(const std::string& text, int limit) {
  const auto skipBlanks = [&text](std::size_t i) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
      ++i;
    }
    return i;
  };
  bool inString = false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if ((c == '[' || c == '{') && ++depth == limit) {
      std::size_t at = skipBlanks(i + 1);
      if (at < text.size() && c == '{' && text[at] == '"') {
        // A member's name: its value is the one too deep.
        for (++at; at < text.size() && text[at] != '"'; ++at) {
          if (text[at] == '\\') {
            ++at;
          }
        }
        at = skipBlanks(at + 1);
        at = at < text.size() && text[at] == ':' ? skipBlanks(at + 1) : text.size();
      }
      if (at < text.size() && text[at] != ']' && text[at] != '}') {
        return at;
      }
    }
  }
  return JsonParseError::kNoOffset;
}

}  // namespace

TextPosition PositionOf(const std::string& text, std::size_t offset) {
  TextPosition position{1, 1};
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++position.line;
      lineStart = i + 1;
    }
  }
  position.column = offset - lineStart + 1;
  return position;
}

JsonParser::JsonParser() {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Any JSON type is a payload: rejecting a bad one is the plug-in's job.
  builder["strictRoot"] = false;
  builder["stackLimit"] = kDepthLimit;
  reader_.reset(builder.newCharReader());
}

JsonParser::~JsonParser() = default;

bool JsonParser::Parse(const std::string& text, Json::Value* value, JsonParseError* error) const {
  std::string messages;
  try {
    if (reader_->parse(text.data(), text.data() + text.size(), value, &messages)) {
      return !ForbiddenByte(text, error);
    }
  } catch (const Json::Exception&) {
    // jsoncpp throws rather than fails when the depth limit is exceeded.
    error->offset = TooDeep(text, kDepthLimit);
    error->problem = "nested deeper than " + std::to_string(kDepthLimit) + " levels";
    return false;
  }
  *error = FirstJsonError(text, messages);
  error->problem = OneLine(error->problem);
  return false;
}

}  // namespace vakohost
