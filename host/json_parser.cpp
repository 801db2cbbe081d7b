// Strict JSON reading for the host, with the first of jsoncpp's problems and
// where it was found.
#include "json_parser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "escape.h"
#include "support/json_errors.h"

namespace vakohost {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What one pass over a text finds before jsoncpp reads it.
struct TextScan {
  std::size_t forbidden = std::string::npos;  // the first forbidden byte
  std::string problem;                        // when forbidden is set
  std::size_t parsedBytes = 0;                // an upper estimate
};

// Once parsed (64-bit jsoncpp), every value, member or element is a node of
// 96 bytes with its allocation, and a string or key 32 more besides its
// bytes; half of that on a 32-bit build, which these bounds then overstate.
constexpr std::size_t kNodeBytes = 96;
constexpr std::size_t kStringBytes = 32;

// What jsoncpp takes and JSON forbids: raw control characters in strings
// (they must be escaped), and a NUL byte anywhere, which jsoncpp reads as
// the end of the text, whatever follows it. On text jsoncpp has accepted,
// strings are the only place a quote can stand, so quotes and escapes alone
// tell what is inside one. The same walk counts the values, members and
// elements (each one follows a comma or an opening bracket) and the bytes
// of strings: what the text would take once parsed, whether it is JSON or
// not.
TextScan Scan(const std::string& text) {
  TextScan scan;
  std::size_t nodes = 1;
  std::size_t strings = 0;
  std::size_t stringBytes = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (inString) {
      if (byte < 0x20 && scan.forbidden == std::string::npos) {
        scan.forbidden = i;
        scan.problem = std::string("unescaped control character 0x") + kHex[byte >> 4] +
                       kHex[byte & 0xf] + " in a string";
      }
      if (byte == '\\') {
        ++i;  // the escaped character, a quote or a backslash among them
      } else if (byte == '"') {
        inString = false;
      }
      ++stringBytes;
    } else if (byte == '"') {
      inString = true;
      ++strings;
    } else if (byte == ',' || byte == '[' || byte == '{') {
      ++nodes;
    } else if (byte == 0 && scan.forbidden == std::string::npos) {
      scan.forbidden = i;
      scan.problem = "NUL byte after the value";
    }
  }
  // Wide enough not to wrap on a 32-bit build, whose texts reach 4 GiB.
  const unsigned long long bytes = static_cast<unsigned long long>(nodes) * kNodeBytes +
                                   static_cast<unsigned long long>(strings) * kStringBytes +
                                   stringBytes;
  scan.parsedBytes = bytes > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(bytes);
  return scan;
}

// Where byte `offset` of `text` is (`offset` may be text.size(): its end).
TextPosition PositionOf(const std::string& text, std::size_t offset) {
  TextPosition position;
  std::size_t lineStart = 0;
  // No caller's offset lies past the end; the second bound keeps one that
  // did from reading past it.
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {  // GCOVR_EXCL_BR_LINE
    if (text[i] == '\n') {
      ++position.line;
      lineStart = i + 1;
    }
  }
  position.column = offset - lineStart + 1;
  return position;
}

// `error` placed at byte `offset` of `text`.
void Place(const std::string& text, std::size_t offset, JsonParseError* error) {
  // Unplaced only when jsoncpp's place is not in the text (see below).
  if (offset != std::string::npos) {  // GCOVR_EXCL_BR_LINE
    error->placed = true;
    error->at = PositionOf(text, offset);
  }
}

// The offset of jsoncpp's "Line L, Column C" in `text`, or npos: jsoncpp
// ends a line at "\r\n", '\r' or '\n', the host's reports at '\n' only.
// jsoncpp places an error where a token starts, which is in the text and
// never between a '\r' and its '\n': the end of the text, a line past it or
// a column 0 would be another jsoncpp's, and are then not placed.
std::size_t OffsetOfLineAndColumn(const std::string& text, unsigned long line,
                                  unsigned long column) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size() && line > 1; ++i) {  // GCOVR_EXCL_BR_LINE
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
      --line;
    }
  }
  const std::size_t offset = start + column - 1;
  // GCOVR_EXCL_BR_START: as above
  return line == 1 && column >= 1 && offset <= text.size() ? offset : std::string::npos;
  // GCOVR_EXCL_BR_STOP
}

// The first of jsoncpp's errors, worded "* Line L, Column C\n  PROBLEM\n"
// (perhaps with a "See Line ..." line after). jsoncpp words every error so;
// the rest is for one that does not, whose text is then told whole.
JsonParseError FirstJsonError(const std::string& text, const std::string& messages) {
  JsonParseError error;
  constexpr char kLine[] = "* Line ";
  constexpr char kColumn[] = ", Column ";
  if (messages.compare(0, sizeof(kLine) - 1, kLine) == 0) {  // GCOVR_EXCL_BR_LINE
    char* end = nullptr;
    const unsigned long line = std::strtoul(messages.c_str() + sizeof(kLine) - 1, &end, 10);
    if (std::strncmp(end, kColumn, sizeof(kColumn) - 1) == 0) {  // GCOVR_EXCL_BR_LINE
      const unsigned long column = std::strtoul(end + sizeof(kColumn) - 1, &end, 10);
      const std::size_t begin =
          messages.find_first_not_of(" \t\r\n", static_cast<std::size_t>(end - messages.c_str()));
      if (begin != std::string::npos) {  // GCOVR_EXCL_BR_LINE
        const std::size_t stop = messages.find('\n', begin);
        const std::size_t length =
            stop == std::string::npos ? stop : stop - begin;  // GCOVR_EXCL_BR_LINE
        error.problem = messages.substr(begin, length);
        Place(text, OffsetOfLineAndColumn(text, line, column), &error);
        return error;
      }
    }
  }
  error.problem = vakoplatform::FlattenJsonErrors(messages);  // GCOVR_EXCL_LINE
  return error;                                               // GCOVR_EXCL_LINE
}

// Where jsoncpp gave up on a text nested deeper than `limit`: the first
// value inside `limit` containers, or the end of the text when it ends
// where that value would be. The text before it is JSON, as jsoncpp read
// all of it: a member's name there is whole and followed by its colon, and
// such a place is always found; the bounds below keep a walk that did not
// agree inside the text.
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
  for (std::size_t i = 0; i < text.size(); ++i) {  // GCOVR_EXCL_BR_LINE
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
        for (++at; at < text.size() && text[at] != '"'; ++at) {  // GCOVR_EXCL_BR_LINE
          if (text[at] == '\\') {
            ++at;
          }
        }
        at = skipBlanks(at + 1);
        // GCOVR_EXCL_BR_START: the colon is there
        at = at < text.size() && text[at] == ':' ? skipBlanks(at + 1) : text.size();
        // GCOVR_EXCL_BR_STOP
      }
      // An empty container is not what jsoncpp gave up in.
      if (at == text.size() || (text[at] != ']' && text[at] != '}')) {
        return at;
      }
    }
  }
  return std::string::npos;  // GCOVR_EXCL_LINE
}

}  // namespace

JsonParser::JsonParser(std::size_t memoryLimit) : memoryLimit_(memoryLimit) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Any JSON type is a payload: rejecting a bad one is the plug-in's job.
  builder["strictRoot"] = false;
  builder["stackLimit"] = kDepthLimit;
  reader_.reset(builder.newCharReader());
}

JsonParser::~JsonParser() = default;

bool JsonParser::Parse(const std::string& text, Json::Value* value, JsonParseError* error) const {
  const TextScan scan = Scan(text);
  if (scan.parsedBytes > memoryLimit_) {
    *error = JsonParseError();
    error->tooHeavy = true;
    error->problem =
        "it would take more than " + std::to_string(memoryLimit_) + " bytes of memory once parsed";
    return false;
  }
  std::string messages;
  try {
    if (reader_->parse(text.data(), text.data() + text.size(), value, &messages)) {
      if (scan.forbidden == std::string::npos) {
        return true;
      }
      *error = JsonParseError();
      Place(text, scan.forbidden, error);
      error->problem = scan.problem;
      return false;
    }
    // GCOVR_EXCL_BR_START: jsoncpp throws nothing else but bad_alloc
  } catch (const Json::Exception&) {
    // GCOVR_EXCL_BR_STOP
    // jsoncpp throws rather than fails when the depth limit is exceeded.
    *error = JsonParseError();
    Place(text, TooDeep(text, kDepthLimit), error);
    error->problem = "nested deeper than " + std::to_string(kDepthLimit) + " levels";
    return false;
  } catch (const std::bad_alloc&) {
    // The estimate is only that: memory may still run out, for this text
    // alone, not for the texts after it. What it was read into goes first,
    // so that the report has memory to be composed in.
    *value = Json::Value();
    *error = JsonParseError();
    error->tooHeavy = true;
    error->problem = "out of memory while parsing it";
    return false;
  }
  *error = FirstJsonError(text, messages);
  error->problem = OneLine(error->problem);
  return false;
}

}  // namespace vakohost
