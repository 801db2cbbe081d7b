// The shared constants, as every unit that includes the shared header sees
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/common.h"
#include "testenv/named_row.h"

namespace {

using vakotrovik::FileCategoryQueries;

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

TEST(FileCategoryQueriesTest, HasFourCategoriesInKeyOrder) {
  std::vector<std::string> keys;
  for (const auto& entry : FileCategoryQueries) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"audio", "document", "image", "video"}));
  for (const char* missing : {"Audio", "VIDEO", "documents", "", "music"}) {
    EXPECT_EQ(FileCategoryQueries.count(missing), 0u) << missing;
  }
}

// What a caller that searches by category relies on: the query splits on its
// separator into extensions a file name can end in, and holds the ones every
// user expects of the category, each as a whole entry.
struct QueryRow : testenv::NamedRow<QueryRow> {
  std::vector<std::string> expected;
};

class QueryTest : public ::testing::TestWithParam<QueryRow> {};

TEST_P(QueryTest, IsAnExtensionListWithTheCommonOnes) {
  const std::string& query = FileCategoryQueries.at(GetParam().name);
  const std::vector<std::string> entries = Split(query);
  std::string joined;
  for (const std::string& entry : entries) {
    ASSERT_FALSE(entry.empty()) << query;
    for (const char c : entry) {
      const bool allowed =
          (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && entry == "dvr-ms");
      EXPECT_TRUE(allowed) << "'" << c << "' in " << entry;
    }
    joined += (joined.empty() ? "" : " OR ") + entry;
  }
  EXPECT_EQ(joined, query) << "a blank at an end, or a separator of another shape";
  for (const std::string& extension : GetParam().expected) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), extension), entries.end()) << extension;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Categories, QueryTest,
    ::testing::Values(QueryRow{"document", {"docx", "doc", "pdf", "txt", "odt", "csv", "c", "r"}},
                      QueryRow{"audio", {"mp3", "flac", "wav", "ogg", "m4a", "aac"}},
                      QueryRow{"video", {"mp4", "mkv", "avi", "mov", "dvr-ms", "ts"}},
                      QueryRow{"image", {"jpg", "jpeg", "png", "gif", "tiff", "raw"}}),
    testenv::RowName());

// Each extension names one category, so a file is found under one of them.
TEST(FileCategoryQueriesTest, NoExtensionIsInTwoCategories) {
  std::map<std::string, std::string> categoryOf;
  for (const auto& [category, query] : FileCategoryQueries) {
    for (const std::string& entry : Split(query)) {
      const auto [it, added] = categoryOf.emplace(entry, category);
      EXPECT_TRUE(added || it->second == category)
          << entry << " in " << it->second << " and " << category;
    }
  }
}

}  // namespace
