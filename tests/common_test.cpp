// The shared constants, as every unit that includes the shared header sees
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/common.h"
#include "testenv/named_row.h"

namespace {

using vakotrovik::FileCategoryQueries;

// Cuts the query at each " OR " and then pushes whatever follows the last one, so n separators
// give n + 1 entries: "a OR b" gives "a" and "b". An empty query gives one empty entry, and two
// separators in a row give an empty entry between them.
std::vector<std::string> Split(const std::string& query) {
  std::vector<std::string> entries;
  const std::string separator = " OR ";
  std::size_t start = 0;
  for (std::size_t at; (at = query.find(separator, start)) != std::string::npos;
       start = at + separator.size()) {
    entries.push_back(query.substr(start, at - start));
  }
  entries.push_back(query.substr(start));
  return entries;
}

TEST(MemInfoKeysTest, NameTheKernelFields) {
  EXPECT_EQ(vakotrovik::MemInfoMemTotal, "MemTotal");
  EXPECT_EQ(vakotrovik::MemInfoMemFree, "MemFree");
  EXPECT_EQ(vakotrovik::MemInfoCached, "Cached");
  EXPECT_EQ(vakotrovik::MemInfoSwapTotal, "SwapTotal");
  EXPECT_EQ(vakotrovik::MemInfoSwapFree, "SwapFree");
}

// The keys are compared in the order the container iterates them, without sorting here. The second
// loop shows that lookup is exact: case, plurals and the empty key all miss.
TEST(FileCategoryQueriesTest, HasFourCategoriesInKeyOrder) {
  std::vector<std::string> keys;
  for (const auto& entry : FileCategoryQueries) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"audio", "document", "image", "video"}));
  for (const char* missing : {"Audio", "VIDEO", "documents", "", "music"}) {
    EXPECT_EQ(FileCategoryQueries.count(missing), 0u) << missing;
  }
}

// `entries` counts repeats and `distinct` does not. `length` is the whole query with its
// separators: 89 document entries need 88 separators of 4 characters, 352 of the 643.
struct QueryRow : testenv::NamedRow<QueryRow> {
  std::size_t entries;
  std::size_t distinct;
  std::size_t length;
};

class QueryTest : public ::testing::TestWithParam<QueryRow> {};

TEST_P(QueryTest, IsAWellFormedExtensionList) {
  // The row's name doubles as the map key, so renaming a row changes which query is tested.
  const std::string& query = FileCategoryQueries.at(GetParam().name);
  const std::vector<std::string> entries = Split(query);
  EXPECT_EQ(query.size(), GetParam().length);
  EXPECT_EQ(entries.size(), GetParam().entries);
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()).size(), GetParam().distinct);
  for (const std::string& entry : entries) {
    // An empty entry would pass the character loop unchecked, so it has to be caught first.
    ASSERT_FALSE(entry.empty());
    for (const char c : entry) {
      // Capitals, dots and spaces all fail, so a separator misspelt as " or " shows up here as
      // spaces inside an entry.
      const bool allowed =
          (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && entry == "dvr-ms");
      EXPECT_TRUE(allowed) << "'" << c << "' in " << entry;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Categories, QueryTest,
                         ::testing::Values(QueryRow{"document", 89, 88, 643},
                                           QueryRow{"audio", 25, 25, 172},
                                           QueryRow{"video", 31, 31, 217},
                                           QueryRow{"image", 33, 33, 229}),
                         testenv::RowName());

TEST(FileCategoryQueriesTest, DocumentListsCsTwiceAndTheShortEntries) {
  const std::vector<std::string> entries = Split(FileCategoryQueries.at("document"));
  // Must stop the test on a mismatch, because fixed positions are read next.
  ASSERT_EQ(entries.size(), 89u);
  EXPECT_EQ(entries[59], "cs");
  EXPECT_EQ(entries[63], "cs");
  EXPECT_EQ(entries.front(), "docx");
  EXPECT_EQ(entries.back(), "lit");
  // Whole entries are counted, so "c" is not found inside "cs" or "docx".
  for (const char* entry : {"msgc", "c", "r"}) {
    EXPECT_EQ(std::count(entries.begin(), entries.end(), entry), 1) << entry;
  }
  const std::vector<std::string> video = Split(FileCategoryQueries.at("video"));
  EXPECT_EQ(std::count(video.begin(), video.end(), "dvr-ms"), 1);
}

}  // namespace
