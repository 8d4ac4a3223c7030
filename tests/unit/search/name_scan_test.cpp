// The names scan against the plain question asked of each name: random buffers
// of names laid end to end, short and long (across one or more 64-byte words),
// empty, multi-byte, and needles of every length up to past the four bytes that
// the scan compares at once.
#include "search/name_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ql::search_detail {
namespace {

struct Names {
  std::string texts;
  std::vector<uint32_t> offsets{0};
  std::vector<std::string> names;

  void add(const std::string& name) {
    names.push_back(name);
    texts.append(name).push_back('\0');
    offsets.push_back(static_cast<uint32_t>(texts.size()));
  }
};

// Few letters, so that needles are found often, in runs and across word boundaries.
std::string random_text(std::mt19937& rng, size_t size) {
  static const char* const kPieces[] = {"a", "b", "ab", "2", "0", "\xc3\xa9", " "};
  std::string out;
  while (out.size() < size) out += kPieces[rng() % 7];
  out.resize(size);
  return out;
}

Names random_names(std::mt19937& rng, size_t count) {
  Names names;
  for (size_t i = 0; i < count; ++i) {
    size_t size = rng() % 8 == 0 ? 64 + rng() % 200 : rng() % 40;  // some span several words
    names.add(random_text(rng, size));
  }
  return names;
}

std::vector<uint32_t> holding(const Names& names, const std::string& needle) {
  std::vector<uint32_t> rows;
  for (size_t i = 0; i < names.names.size(); ++i)
    if (names.names[i].find(needle) != std::string::npos) rows.push_back(static_cast<uint32_t>(i));
  return rows;
}

TEST(NameScan, FindsExactlyTheRowsThatHoldTheNeedle) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    Names names = random_names(rng, rng() % 4 == 0 ? rng() % 5 : rng() % 400);
    std::string needle = random_text(rng, 1 + rng() % 9);
    std::vector<uint32_t> want = holding(names, needle);
    std::vector<uint32_t> rows(names.names.size());
    size_t n = find_rows(names.texts, names.offsets.data(), names.names.size(), needle, rows.data());
    rows.resize(n);
    EXPECT_EQ(rows, want) << "round " << round << ", needle '" << needle << "'";

    std::vector<uint8_t> flags(names.names.size());
    for (uint8_t& f : flags) f = static_cast<uint8_t>(rng() % 2 ? 4 : 0);
    std::vector<uint8_t> expected = flags;
    for (uint32_t r : want) expected[r] |= 1;
    mark_rows(names.texts, names.offsets.data(), names.names.size(), needle, flags.data(), 1);
    EXPECT_EQ(flags, expected) << "round " << round << ", needle '" << needle << "'";
  }
}

TEST(NameScan, EdgesOfTheBuffer) {
  struct Case {
    std::vector<std::string> names;
    std::string needle;
    std::vector<uint32_t> rows;
  } cases[] = {
      {{}, "a", {}},
      {{""}, "a", {}},
      {{"", "", "a"}, "a", {2}},
      {{"a"}, "ab", {}},
      {{"xa", "bx"}, "ab", {}},  // a match never runs across a row's end
      {{std::string(63, 'x') + "ab"}, "ab", {0}},
      {{std::string(127, 'x') + "abcde"}, "abcde", {0}},
      {{std::string(200, 'a')}, "aaaaaa", {0}},
      {{"abcdX", "abcde"}, "abcde", {1}},  // the four bytes agree in both, the rest in one
      {{"abde", "abcde"}, "abcde", {1}},
  };
  for (const Case& c : cases) {
    Names names;
    for (const std::string& name : c.names) names.add(name);
    std::vector<uint32_t> rows(c.names.size() + 1);
    size_t n = find_rows(names.texts, names.offsets.data(), c.names.size(), c.needle, rows.data());
    rows.resize(n);
    EXPECT_EQ(rows, c.rows) << c.needle << " in " << c.names.size() << " names";
  }
}

}  // namespace
}  // namespace ql::search_detail
