// Score post-processing: probabilities, ranking, formatting, and the decision taken from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "QuorvelDetail.h"

namespace {

using Floats = std::vector<float>;
using Ranking = std::vector<size_t>;

// Quiet NaN and infinity feed the ranking and formatting cases that ordinary scores never produce.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The expected values hold only if the scores are shifted before exponentiating. exp(1000)
// overflows a float, yet {1000, 0} must give {1, 0}, and {1001, 1002, 1003} must match {1, 2, 3},
// where e^1/(e^1+e^2+e^3) = 0.0900.
TEST(ScoresTest, SoftmaxGivesFiniteProbabilities) {
  struct Case {
    const char* name;
    Floats scores;
    Floats expected;
  };
  const Case cases[] = {
      {"two zeros", {0, 0}, {0.5f, 0.5f}},
      {"large gap underflows without overflow", {1000, 0}, {1, 0}},
      {"largest not first", {0, 1000}, {0, 1}},
      {"single value", {5}, {1}},
      {"all zeros", {0, 0, 0, 0}, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"known values", {1, 2, 3}, {0.09003057f, 0.24472847f, 0.66524096f}},
      {"shifted by 1000", {1001, 1002, 1003}, {0.09003057f, 0.24472847f, 0.66524096f}},
      {"very negative", {-1000, -1000}, {0.5f, 0.5f}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    const Floats p = softmax(c.scores);
    // Checking the size first stops a case with an empty or wrong-length output before the loop
    // reads past p.
    ASSERT_EQ(p.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], c.expected[i], 1e-6) << c.name << ", entry " << i;
  }
}

// The ranking lists indexes from the highest value to the lowest, so {0.1, 0.7, 0.2} gives {1, 2,
// 0}; infinities rank as ordinary extremes.
TEST(ScoresTest, SortIndexesRanksDescending) {
  struct Case {
    Floats values;
    Ranking expected;
  };
  const Case cases[] = {
      {{0.1f, 0.7f, 0.2f}, {1, 2, 0}}, {{-1, -3, -2}, {0, 2, 1}}, {{kInf, 0, -kInf}, {0, 1, 2}}, {{3}, {0}}, {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sort_indexes(c.values), c.expected) << testing::PrintToString(c.values);
}

TEST(ScoresTest, SortIndexesRanksNaNLast) {
  const Floats few = {0.5f, kNaN, 0.9f, kNaN, 0.1f};
  const Ranking ranking = sort_indexes(few);
  ASSERT_EQ(ranking.size(), 5u);
  // The three numbers come first in descending order. The two NaNs may come in either order, so
  // they are checked only with isnan.
  EXPECT_EQ(Ranking(ranking.begin(), ranking.begin() + 3), (Ranking{2, 0, 4}));
  EXPECT_TRUE(std::isnan(few[ranking[3]]) && std::isnan(few[ranking[4]]));

  // Enough values for introsort's unguarded partitions, which an inconsistent comparison sends past
  // the end of the vector.
  Floats many;
  for (int i = 0; i < 1000; ++i) many.push_back(i % 3 == 0 ? kNaN : static_cast<float>((i * 37) % 101));
  const Ranking order = sort_indexes(many);
  Ranking sorted = order;
  std::sort(sorted.begin(), sorted.end());
  // Sorting the ranking must give 0..999, so each index appears exactly once.
  for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i) << "not a permutation";
  // i % 3 == 0 for i from 0 to 999 makes 334 NaNs (0, 3, …, 999), which leaves 666 numbers.
  const size_t numbers = 1000 - 334;
  for (size_t place = 0; place < order.size(); ++place) {
    EXPECT_EQ(std::isnan(many[order[place]]), place >= numbers) << "place " << place;
    if (place > 0 && place < numbers) {
      // Order is checked only among the numbers, since any comparison with NaN is false.
      EXPECT_GE(many[order[place - 1]], many[order[place]]) << "place " << place;
    }
  }
}

// The top n values become 1 and the rest 0. For {0.1, 0.7, 0.2} with n = 2, 0.7 and 0.2 are
// marked; n beyond the size marks all, and zero or negative n marks none.
TEST(ScoresTest, SetHighestNToOneMarksTopN) {
  struct Case {
    int n;
    Floats expected;
  };
  const Case cases[] = {
      {2, {0, 1, 1}}, {1, {0, 1, 0}}, {0, {0, 0, 0}}, {5, {1, 1, 1}}, {-1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Values are rebuilt for each case because the call overwrites them in place.
    Floats values = {0.1f, 0.7f, 0.2f};
    SetHighestNToOne(values, c.n);
    EXPECT_EQ(values, c.expected) << "n = " << c.n;
  }
  Floats empty;
  SetHighestNToOne(empty, 3);
  EXPECT_TRUE(empty.empty());
}

// Output follows printf's %f: FLT_MAX prints every integer digit, 12.3456789 rounds up to
// 12.345679, and infinity has no decimals.
TEST(ScoresTest, Float2StringHasSixDecimals) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {100.0f, "100.000000"},
      {0.0f, "0.000000"},
      {0.4375f * 100.0f, "43.750000"},
      {0.123456789f * 100.0f, "12.345679"},
      {-1.5f, "-1.500000"},
      {FLT_MAX, "340282346638528859811704183484516925440.000000"},
      {-FLT_MAX, "-340282346638528859811704183484516925440.000000"},
      {kInf, "inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(float2string(c.value), c.text);
}

std::string printfText(float value) {
  // 64 bytes hold FLT_MAX's 39 digits, a sign, ".000000" and the terminator.
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
  return buffer;
}

// The formatter avoids printf for most floats: it must still give printf's text for every value,
// above all for exact halves of the sixth decimal (n / 128 for odd n), which round to even.
TEST(ScoresTest, Float2StringAgreesWithPrintf) {
  int differences = 0;
  auto check = [&](float value) {
    // Every difference is counted, but only the first five are reported, to keep the output short.
    if (float2string(value) != printfText(value) && ++differences <= 5)
      ADD_FAILURE() << printfText(value) << " formatted as " << float2string(value);
  };
  // The counter is 64-bit so the loop ends past UINT32_MAX instead of wrapping. Stepping the bit
  // pattern samples about 262,000 floats across every exponent, NaNs and infinities included.
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 16381) {
    float value;
    const uint32_t word = static_cast<uint32_t>(bits);
    std::memcpy(&value, &word, sizeof value);
    check(value);
  }
  for (int shift = 6; shift <= 12; ++shift)
    for (int n = -20000; n <= 20000; ++n) check(std::ldexp(static_cast<float>(n), -shift));
  // Negative zero, values beside the half of the sixth decimal, and the floats around 2^31 =
  // 2147483648.
  for (float value : {-0.0f, 1e-7f, -1e-7f, 4.9999995e-7f, 5e-7f, 2147483520.0f, 2147483648.0f, kInf, -kInf, kNaN})
    check(value);
  EXPECT_EQ(differences, 0);
}

struct DecideCase {
  const char* name;
  Floats probabilities;
  std::string result;
  std::string detail;
  bool lowConfidence;
};

// PrintTo lets gtest name a failing case instead of dumping its bytes.
void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

class ScoresDecideTest : public testing::TestWithParam<DecideCase> {};

TEST_P(ScoresDecideTest, AnswersFromTheRanking) {
  const DecideCase& c = GetParam();
  const std::vector<std::string> names = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};
  // The names are cut to the number of probabilities, so each ranked index has exactly one name.
  const std::vector<std::string> used(names.begin(), names.begin() + c.probabilities.size());
  const quorvel::Decision d = quorvel::decide(c.probabilities, sort_indexes(c.probabilities), used);
  EXPECT_EQ(d.result, c.result);
  EXPECT_EQ(d.detail, c.detail);
  EXPECT_EQ(d.lowConfidence, c.lowConfidence);
}

// The cases put confidence at a top probability of 0.4, inclusive. Below it, the result is the
// last listed name with only the top class in the detail; confident results list at most three
// places. The probabilities are binary fractions, so the percentages print exactly.
INSTANTIATE_TEST_SUITE_P(
    ScoresTest, ScoresDecideTest,
    testing::Values(
        DecideCase{"two within reach",
                   {0.4375f, 0.5f, 0.046875f, 0.015625f},
                   "Beta; Alpha; ",
                   "Beta: 50.000000%; Alpha: 43.750000%; ",
                   false},
        DecideCase{"low confidence answers the last class",
                   {0.3125f, 0.375f, 0.25f, 0.0625f},
                   "Delta",
                   "Beta: 37.500000%; ",
                   true},
        DecideCase{"each within reach of the one before",
                   {0.25f, 0.41f, 0.01f, 0.33f},
                   "Beta; Delta; Alpha; ",
                   "Beta: 41.000000%; Delta: 33.000000%; Alpha: 25.000000%; ",
                   false},
        DecideCase{"first only", {0.30f, 0.25f, 0.45f}, "Gamma; ", "Gamma: 45.000000%; ", false},
        DecideCase{"an unlisted class leaves the reference",
                   {0.42f, 0.31f, 0.25f, 0.02f},
                   "Alpha; ",
                   "Alpha: 42.000000%; ",
                   false},
        DecideCase{"top 0.39", {0.39f, 0.38f, 0.23f}, "Gamma", "Alpha: 39.000000%; ", true},
        DecideCase{"top exactly 0.4 is confident", {0.4f, 0.2f, 0.2f, 0.2f}, "Alpha; ", "Alpha: 40.000000%; ", false},
        DecideCase{"no more than three places",
                   {0.4f, 0.31f, 0.22f, 0.13f, 0.04f},
                   "Alpha; Beta; Gamma; ",
                   "Alpha: 40.000000%; Beta: 31.000000%; Gamma: 22.000000%; ",
                   false},
        DecideCase{"single class", {1.0f}, "Alpha; ", "Alpha: 100.000000%; ", false}),
    [](const testing::TestParamInfo<DecideCase>& info) {
      std::string name = info.param.name;
      // Parameter names may hold only letters, digits and underscores, so every other character
      // becomes '_'.
      std::replace_if(
          name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return name;
    });

// The detail lists the first n places of the ranking, each probability times 100 to six decimals
// (0.046875 gives 4.687500%). An n past the size stops at the size, and 0 gives an empty string.
TEST(ScoresTest, DetailTextListsRankingInOrder) {
  const Floats p = {0.4375f, 0.5f, 0.046875f, 0.015625f};
  const std::vector<std::string> names = {"Alpha", "Beta", "Gamma", "Delta"};
  const std::string all = "Beta: 50.000000%; Alpha: 43.750000%; Gamma: 4.687500%; Delta: 1.562500%; ";
  EXPECT_EQ(quorvel::detailText(p, sort_indexes(p), names, 4), all);
  EXPECT_EQ(quorvel::detailText(p, sort_indexes(p), names, 10), all);
  EXPECT_EQ(quorvel::detailText(p, sort_indexes(p), names, 1), "Beta: 50.000000%; ");
  EXPECT_EQ(quorvel::detailText(p, sort_indexes(p), names, 0), "");
}

}  // namespace
