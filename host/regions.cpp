/*
 * Finds where in a text the recognizer sees code. The text is cut into overlapping byte windows,
 * and each window is parsed and interpreted. Consecutive code windows gather into a run, which
 * close() turns into a region when the run is confident. A whole-text answer passed as
 * wholeClasses spares a second parse of the same text.
 */
#include "regions.h"

#include <algorithm>
#include <map>

#include "report.h"

namespace host {
namespace {

// Steps past UTF-8 continuation bytes (10xxxxxx) so a window never starts or ends inside a
// character; it may return text.size().
size_t characterStart(const std::string& text, size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// The classes named by at least half of the run's windows, most often named first, at most three.
std::vector<std::string> runClasses(const std::vector<std::vector<std::string>>& answers) {
  std::map<std::string, size_t> counts;
  for (const auto& classes : answers)
    for (const auto& c : classes) ++counts[c];
  std::vector<std::pair<size_t, std::string>> ranked;
  for (const auto& [name, n] : counts)
    if (2 * n >= answers.size()) ranked.emplace_back(n, name);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (size_t i = 0; i < ranked.size() && i < 3; ++i) out.push_back(ranked[i].second);
  return out;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> regionWindows(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> windows;
  if (text.size() <= kRegionWindow) return {{0, text.size()}};
  for (size_t start = 0;; start += kRegionStep) {
    const size_t from = characterStart(text, start);
    // For a 1200-byte ASCII text the windows are [0,500), [250,750) and [500,1000). Start 750
    // would pass the end, so the last window is [700,1200), overlapping its neighbour by more than
    // half.
    if (from + kRegionWindow >= text.size()) {
      windows.emplace_back(characterStart(text, text.size() - kRegionWindow), text.size());
      break;
    }
    windows.emplace_back(from, characterStart(text, from + kRegionWindow));
  }
  return windows;
}

std::vector<Region> findRegions(const std::string& text, const ParseFunction& parse, const Options& options,
                                const std::vector<std::string>* wholeClasses) {
  std::vector<Region> regions;
  // Texts over kRegionTextBytes get no regions at all, even when wholeClasses is given.
  if (text.size() > kRegionTextBytes) return regions;
  const auto windows = regionWindows(text);
  if (windows.size() == 1 && wholeClasses != nullptr) {
    if (!wholeClasses->empty()) regions.push_back(Region{0, text.size(), *wholeClasses});
    return regions;
  }
  std::vector<std::vector<std::string>> run;
  size_t runStart = 0, runEnd = 0;
  // A run of windows is confident when enough of them agree on a language and the run's text, parsed
  // alone, is code too; the region then carries the languages of that parse.
  auto close = [&] {
    const bool whole = windows.size() == 1;
    // A one-window text needs no agreement. Otherwise the run must span kConfidentWindows windows
    // and share a language named by at least half of them.
    if (!run.empty() && (whole || (run.size() >= kConfidentWindows && !runClasses(run).empty()))) {
      FileResult answer;
      std::string result;
      const bool wholeText = runStart == 0 && runEnd == text.size() && wholeClasses != nullptr;
      if (whole) {
        answer.answer = Answer::Code;
        answer.classes = run.front();
      } else if (wholeText) {  // the same call as the whole text's
        answer.answer = wholeClasses->empty() ? Answer::Dialog : Answer::Code;
        answer.classes = *wholeClasses;
      } else {
        interpretResult(parseRepeatably(parse, text.substr(runStart, runEnd - runStart), options, result), result,
                        &answer);
      }
      // A run whose own parse is not code (dialog, uncertain or set aside) yields no region.
      if (answer.answer == Answer::Code) regions.push_back(Region{runStart, runEnd, answer.classes});
    }
    run.clear();
  };
  for (const auto& [start, end] : windows) {
    std::string result;
    FileResult answer;
    interpretResult(parseRepeatably(parse, text.substr(start, end - start), options, result), result, &answer);
    // Any non-code window ends the current run; the close() after the loop flushes a run that
    // reaches the end.
    if (answer.answer != Answer::Code) {
      close();
      continue;
    }
    if (run.empty()) runStart = start;
    runEnd = end;
    run.push_back(answer.classes);
  }
  close();
  return regions;
}

}  // namespace host
