// The status store's file format.
#include "store_format.h"

#include <json/json.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "support/compact_json.h"
#include "support/json_errors.h"
#include "support/number_text.h"

namespace vakotrovik {
namespace fileindex {
namespace {

constexpr char kSharesKey[] = "shares";
constexpr char kStatusKey[] = "status";
constexpr char kTimeKey[] = "time";
// How deep values nest in a store: the top level, "shares", an entry, its
// numbers. The reader refuses anything deeper before it recurses further,
// so no file can exhaust a small thread stack.
constexpr unsigned kStoreDepth = 4;

// Looks `key` up by its length, as every share name must be.
template <std::size_t N>
const Json::Value* Member(const Json::Value& object, const char (&key)[N]) {
  return object.isObject() ? object.find(key, key + N - 1) : nullptr;
}

// The reason `root` is not a store, or empty when it is one.
std::string FormatProblem(const Json::Value& root) {
  if (!root.isObject()) {
    return "the top level is not an object";
  }
  const Json::Value* shares = Member(root, kSharesKey);
  if (shares == nullptr || !shares->isObject()) {
    return "\"shares\" is missing or not an object";
  }
  for (auto it = shares->begin(); it != shares->end(); ++it) {
    const Json::Value& entry = *it;
    const Json::Value* status = Member(entry, kStatusKey);
    const Json::Value* time = Member(entry, kTimeKey);
    if (status == nullptr || !status->isInt() || time == nullptr || !time->isInt64()) {
      return "the entry of share " + QuotedName(it.name()) +
             " is not an object with an integer \"status\" and \"time\"";
    }
    for (auto member = entry.begin(); member != entry.end(); ++member) {
      if (&*member != status && &*member != time) {
        return "the entry of share " + QuotedName(it.name()) + " has a member " +
               QuotedName(member.name()) + " besides \"status\" and \"time\"";
      }
    }
  }
  return std::string();
}

[[noreturn]] void Corrupt(const std::string& file, const std::string& why) {
  throw std::runtime_error("status store: " + file + " is corrupt: " + why);
}

}  // namespace

std::string QuotedName(const std::string& name) {
  std::string text = vakoplatform::CompactJsonLine(Json::Value(name), false);
  text.pop_back();  // the line end
  return text;
}

std::string OverBound(const char* subject, unsigned long long size) {
  return subject + vakoplatform::DecimalText(size) + " bytes, more than the " +
         vakoplatform::DecimalText(kMaxStoreBytes) + " a store may hold";
}

Json::Value EmptyStore() {
  Json::Value root(Json::objectValue);
  root[kSharesKey] = Json::Value(Json::objectValue);
  return root;
}

Json::Value ParseStore(const std::string& text, const std::string& file) {
  // A text past the bound may be only what was read of a larger file.
  if (text.size() > kMaxStoreBytes) {
    Corrupt(file, OverBound("it holds at least ", text.size()));
  }
  // The reader takes a NUL for the end of the text and would accept what
  // stands before it.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
    Corrupt(file, "it holds a NUL byte at offset " + vakoplatform::DecimalText(nul));
  }
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder.settings_["stackLimit"] = kStoreDepth;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const Json::Exception& e) {
    // Nesting beyond the reader's stack limit is reported by throwing.
    parsed = false;
    errors = e.what();
  }
  if (!parsed) {
    Corrupt(file, vakoplatform::FlattenJsonErrors(errors));
  }
  const std::string shape = FormatProblem(root);
  if (!shape.empty()) {
    Corrupt(file, shape);
  }
  return root;
}

Json::Value& SharesOf(Json::Value& root) { return root[kSharesKey]; }

void SetEntry(Json::Value& root, const std::string& shareName, int status, long long time) {
  Json::Value entry(Json::objectValue);
  entry[kStatusKey] = status;
  entry[kTimeKey] = static_cast<Json::Int64>(time);
  SharesOf(root)[shareName] = std::move(entry);  // length-aware: any bytes
}

std::string StoreText(const Json::Value& root) {
  // Share names are byte strings, not necessarily UTF-8: written raw they
  // read back byte for byte, where \u escapes would replace invalid bytes.
  return vakoplatform::CompactJsonLine(root, true);
}

}  // namespace fileindex
}  // namespace vakotrovik
