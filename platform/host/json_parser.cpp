// Strict JSON reading for the host, with jsoncpp's messages on one line.
#include "json_parser.h"

#include <cstddef>

#include "escape.h"

namespace fihost {
namespace {

// jsoncpp's messages are "* Line L, Column C\n  Problem\n" per error; the
// host reports "Line L, Column C: Problem", errors joined by "; ".
std::string ParserMessage(const std::string& text) {
  std::string out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string part = text.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t first = part.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
      continue;
    }
    part.erase(0, first);
    part.erase(part.find_last_not_of(" \t\r") + 1);
    const bool newError = part.compare(0, 2, "* ") == 0;
    if (newError) {
      part.erase(0, 2);
    }
    if (!out.empty()) {
      out += newError ? "; " : ": ";
    }
    out += part;
  }
  return OneLine(out.empty() ? text : out);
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
      return true;
    }
  } catch (const Json::Exception& e) {
    // jsoncpp throws rather than fails when the depth limit is exceeded.
    messages = e.what();
  }
  *error = ParserMessage(messages);
  return false;
}

}  // namespace fihost
