// The status store's file format (status_mgr.h describes it): reading a
// store's text, judging its shape, and writing it back.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace vakotrovik {
namespace fileindex {

// The largest store file read. An entry is at most about 1.6 KB: a share
// name of kMaxShareName bytes, each a control byte written as a 6-byte \u
// escape, and "status" and "time" at their widest. A larger file is damage
// or a neighbour's doing, and reading it would cost seconds and gigabytes at
// every update, outside the lock bound.
constexpr std::size_t kMaxStoreBytes = std::size_t{16} << 20;

// The longest share name, in bytes: a share is a directory, whose name is
// at most NAME_MAX bytes.
constexpr std::size_t kMaxShareName = 255;

// How many shares a store holds at most: far more than any system has, and
// few enough that a store of the longest names (about 1.6 MB) is read and
// rewritten in milliseconds, so that a store filled on purpose never holds
// its other users long.
constexpr std::size_t kMaxShares = 1024;

// What a new store holds: {"shares":{}}.
Json::Value EmptyStore();

// The store `text` holds, read by the strict rules of the format. Throws
// std::runtime_error("status store: <file> is corrupt: <why>") when it is
// no store, `file` naming it.
Json::Value ParseStore(const std::string& text, const std::string& file);

// The store's entries; `root` is a store ParseStore or EmptyStore made.
Json::Value& SharesOf(Json::Value& root);

// Sets the entry of `shareName` in `root` to `status` and `time`.
void SetEntry(Json::Value& root, const std::string& shareName, int status, long long time);

// The store as one line of text, share names raw.
std::string StoreText(const Json::Value& root);

// `name` as a JSON string, every byte of it: a NUL does not end a share name.
std::string QuotedName(const std::string& name);

// "<subject><size> bytes, more than the 16777216 a store may hold".
std::string OverBound(const char* subject, unsigned long long size);

}  // namespace fileindex
}  // namespace vakotrovik
