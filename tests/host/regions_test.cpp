// Regions of code found on windows of a text, with a stand-in recognizer that answers by the letters
// of what it is given, and the answer a text takes from its regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "regions.h"
#include "report.h"

namespace {

// Code ("Beta") when at least a third of the text is 'b', set aside when a third is 'z' (a script the
// recognizer's cleaning drops), dialog otherwise. `longCode` false: texts longer than one window are
// dialog, so that a run of windows is not confirmed by its text alone.
host::ParseFunction standIn(std::atomic<int>* calls = nullptr, bool longCode = true) {
  return [calls, longCode](const std::string& text, int, std::string& result, int, int) {
    if (calls != nullptr) ++*calls;
    const auto share = [&](char c) {
      return 3 * std::count(text.begin(), text.end(), c) >= static_cast<long>(text.size());
    };
    result.clear();
    if (share('z')) return 0;
    result = share('b') && (longCode || text.size() <= host::kRegionWindow) ? "Beta; " : "dialog";
    return 1;
  };
}

std::string run(char c, size_t n) { return std::string(n, c); }

TEST(RegionWindowsTest, WindowsOverlapByHalfCoverTheTextAndStartOnCharacters) {
  EXPECT_EQ(host::regionWindows("short"), (std::vector<std::pair<size_t, size_t>>{{0, 5}}));
  const std::string text = run('x', 1600);
  const auto windows = host::regionWindows(text);
  ASSERT_EQ(windows.size(), 6u);  // from 0, 250, ..., 1000, and the last one ending with the text
  EXPECT_EQ(windows[1], (std::pair<size_t, size_t>{250, 750}));
  EXPECT_EQ(windows.back(), (std::pair<size_t, size_t>{1100, 1600}));
  // Three-byte characters: no window starts or ends inside one.
  std::string cjk;
  for (int i = 0; i < 600; ++i) cjk += "\xE4\xB8\xAD";
  for (const auto& [start, end] : host::regionWindows(cjk)) {
    EXPECT_EQ(start % 3, 0u);
    EXPECT_EQ(end % 3, 0u);
    EXPECT_LE(end - start, host::kRegionWindow + 2);
  }
}

TEST(RegionsTest, PastedCodeIsFoundWhereItIs) {
  const host::Options options;
  const std::string text = run('x', 2000) + run('b', 1000) + run('x', 2000);
  const auto regions = host::findRegions(text, standIn(), options);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_LE(regions[0].start, 2000u);
  EXPECT_GE(regions[0].start, 2000u - host::kRegionStep);
  EXPECT_GE(regions[0].end, 3000u);
  EXPECT_LE(regions[0].end, 3000u + host::kRegionStep);
  EXPECT_EQ(regions[0].classes, std::vector<std::string>{"Beta"});
  // Two snippets far apart are two regions.
  EXPECT_EQ(host::findRegions(text + text, standIn(), options).size(), 2u);
  // Code inside a text that is set aside as a whole.
  EXPECT_EQ(host::findRegions(run('z', 2000) + run('b', 1000) + run('z', 2000), standIn(), options).size(), 1u);
}

TEST(RegionsTest, OneWindowOrAnUnconfirmedRunIsNotConfident) {
  const host::Options options;
  // 200 b's from 1100: only the window 1000-1500 holds a third of them.
  EXPECT_TRUE(host::findRegions(run('x', 1100) + run('b', 200) + run('x', 1700), standIn(), options).empty());
  // Every window is code, but the run's text parsed alone is not.
  const std::string text = run('x', 2000) + run('b', 1000) + run('x', 2000);
  EXPECT_TRUE(host::findRegions(text, standIn(nullptr, false), options).empty());
  // A text of one window is its own region.
  const auto whole = host::findRegions(run('b', 300), standIn(), options);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].end, 300u);
}

TEST(RegionsTest, ATextOfOneWindowTakesItsWholeAnswer) {
  std::atomic<int> calls{0};
  const std::vector<std::string> code{"Gamma"}, notCode;
  const auto regions = host::findRegions(run('x', 300), standIn(&calls), host::Options(), &code);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].classes, code);
  EXPECT_TRUE(host::findRegions(run('b', 300), standIn(&calls), host::Options(), &notCode).empty());
  EXPECT_EQ(calls.load(), 0);
  // A run over the whole text is confirmed by the whole text's answer: windows only are parsed.
  const std::string text = run('b', 1000);
  EXPECT_EQ(host::findRegions(text, standIn(&calls), host::Options(), &code).at(0).classes, code);
  EXPECT_EQ(calls.load(), static_cast<int>(host::regionWindows(text).size()));
  EXPECT_TRUE(host::findRegions(text, standIn(), host::Options(), &notCode).empty());
}

TEST(RegionsTest, LongTextsAreNotSearched) {
  std::atomic<int> calls{0};
  EXPECT_TRUE(host::findRegions(run('b', host::kRegionTextBytes + 1), standIn(&calls), host::Options()).empty());
  EXPECT_EQ(calls.load(), 0);
}

TEST(RegionsTest, ProseOrSetAsideTextsTakeTheirAnswerFromRegions) {
  host::FileResult r;
  r.answer = host::Answer::Dialog;
  r.regions = {{0, 100, {"Python"}}, {500, 1500, {"C", "C++"}}};
  host::answerFromRegions(&r);
  EXPECT_EQ(r.answer, host::Answer::Code);
  EXPECT_TRUE(r.fromRegions);
  EXPECT_EQ(r.classes, (std::vector<std::string>{"C", "C++", "Python"}));  // the most bytes first

  r = {};
  r.answer = host::Answer::SetAside;
  r.message = "too short or too little code material";
  r.regions = {{10, 900, {"Python"}}};
  host::answerFromRegions(&r);
  EXPECT_EQ(r.answer, host::Answer::Code);
  EXPECT_EQ(r.message, "");

  for (host::Answer kept : {host::Answer::Code, host::Answer::Uncertain, host::Answer::Error}) {
    r = {};
    r.answer = kept;
    r.classes = {"Java"};
    r.regions = {{0, 900, {"Python"}}};
    host::answerFromRegions(&r);
    EXPECT_EQ(r.answer, kept);
    EXPECT_EQ(r.classes, std::vector<std::string>{"Java"});
    EXPECT_FALSE(r.fromRegions);
  }
  r = {};
  r.answer = host::Answer::Dialog;
  host::answerFromRegions(&r);
  EXPECT_EQ(r.answer, host::Answer::Dialog);
}

TEST(RegionsTest, RegionsAreWrittenInBothOutputs) {
  host::FileResult r;
  r.display = "mail.eml!1-body.txt";
  r.answer = host::Answer::Code;
  r.classes = {"Python"};
  r.regions = {{1204, 2710, {"Python", "Shell"}}};
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  host::writeLine(out, r, true);
  host::writeLine(out, r, false);
  host::writeJson(out, r);
  fclose(out);
  const std::string text(buffer, size);
  free(buffer);
  EXPECT_EQ(text.substr(0, text.find("{")),
            "mail.eml!1-body.txt\tcode\tPython\nmail.eml!1-body.txt:1204-2710\tPython,Shell\n"
            "mail.eml!1-body.txt\tcode\tPython\n");
  EXPECT_NE(text.find(",\"regions\":[{\"start\":1204,\"end\":2710,\"classes\":[\"Python\",\"Shell\"]}]}"),
            std::string::npos)
      << text;
}

}  // namespace
