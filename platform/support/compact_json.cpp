// Compact JSON text for the stand-ins' files.
#include "support/compact_json.h"

#include <json/writer.h>

#include <ios>
#include <memory>
#include <sstream>

namespace vakoplatform {

std::string CompactJsonLine(const Json::Value& value, bool rawUtf8) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = rawUtf8;
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream text;
  // An output stream swallows a failed allocation and truncates; a store or
  // spool written from such a text would be corrupt. badbit as an exception
  // passes the failure on instead.
  text.exceptions(std::ios::badbit);
  writer->write(value, &text);
  text << '\n';
  return text.str();
}

}  // namespace vakoplatform
