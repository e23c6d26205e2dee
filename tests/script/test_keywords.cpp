// The reserved words: their texts by token number (US-ASCII, 1 to 60 only)
// and the lookup's refusals of near misses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/qel_script_scanner.h"
#include "script_test_util.h"

// Checks the mapping between token numbers and reserved words in both directions, and that strings
// close to a word are refused with -1. The first test fixes a few known pairs and then sends each
// number through script_keyword_text and back through lookup_script_keyword. The others feed the
// lookup hand-picked and generated neighbours, the generated ones judged against a plain list of
// the same texts.
TEST(ScriptKeywords, TextsOfTokenNumbers) {
  struct Row {
    int32_t token;
    const char* text;
  } rows[] = {{1, "break"}, {27, "instanceof"}, {29, "__litteralstr"}, {45, "synchronized"}, {60, "public"}};
  for (const Row& row : rows) {
    const QelDescStr text = script_keyword_text(row.token);
    EXPECT_EQ(text.get_encoding(), QelEncoding::us_ascii) << row.text;
    EXPECT_EQ(utf8(text), row.text);
  }
  for (int32_t token : {0, -1, 61, 1000}) EXPECT_TRUE(script_keyword_text(token).is_empty()) << token;
  // The round trip also proves the 60 texts distinct: if two numbers shared a text, one of them
  // would come back as the other.
  for (int32_t token = 1; token <= 60; ++token) EXPECT_EQ(lookup_script_keyword(script_keyword_text(token)), token);
}

TEST(ScriptKeywords, NearMissesAreNoKeywords) {
  for (const char16_t* word : {u"Synchronized", u"synchronizedx", u"i", u"", u"in{", u"`in", u"IN", u"nul",
                               u"__litteralst", u"instanceo\u00e9", u"synchronizedxy"})
    EXPECT_EQ(lookup_script_keyword(QelDescStr(word)), -1) << utf8(QelDescStr(word));
  EXPECT_EQ(lookup_script_keyword(QelDescStr("in", -1, QelEncoding::us_ascii)), 26);
  EXPECT_EQ(lookup_script_keyword(QelDescStr("typeof", -1, QelEncoding::utf8)), 17);
}

TEST(ScriptKeywords, EveryWordCutOrGrownByOneLetter) {
  // Each word's neighbours are keywords exactly when they stand in the
  // list ("throw" and "throws"); the hash never answers for the others.
  std::vector<std::u16string> words;
  for (int32_t token = 1; token <= 60; ++token) {
    const std::string text = utf8(script_keyword_text(token));
    words.emplace_back(text.begin(), text.end());
  }
  // A linear search serves as the reference, independent of how the lookup works; index 0 holds
  // token 1, hence the + 1.
  auto token_of = [&words](const std::u16string& word) -> int32_t {
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i] == word) return static_cast<int32_t>(i) + 1;
    return -1;
  };
  for (const std::u16string& word : words) {
    for (char16_t letter : {u'_', u'`', u'a', u's', u'z'}) {
      const std::u16string longer = word + letter, first = letter + word;
      EXPECT_EQ(lookup_script_keyword(longer.data(), longer.size()), token_of(longer));
      EXPECT_EQ(lookup_script_keyword(first.data(), first.size()), token_of(first));
    }
    // Needs words of at least one letter, since substr(1) throws on an empty string.
    const std::u16string shorter = word.substr(0, word.size() - 1), tail = word.substr(1);
    EXPECT_EQ(lookup_script_keyword(shorter.data(), shorter.size()), token_of(shorter)) << utf8(QelDescStr(shorter.c_str()));
    EXPECT_EQ(lookup_script_keyword(tail.data(), tail.size()), token_of(tail));
  }
}
