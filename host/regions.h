// Where in a text the code is: the recognizer run on windows of the text, runs of windows answered
// code merged into regions. A region is confident when it spans kConfidentWindows windows or more that
// mostly agree on a language and its text, parsed alone, is code; or when it is the whole of a text no
// longer than one window. The window and the rule were chosen by scripts/measure_regions.py (README).
#ifndef QUORVEL_HOST_REGIONS_H
#define QUORVEL_HOST_REGIONS_H

#include <cstddef>
#include <string>
#include <vector>

#include "options.h"
#include "repeatable.h"

namespace host {

struct Region {
  size_t start = 0, end = 0;         // byte range of the text as scanned
  std::vector<std::string> classes;  // the languages, most windows first
};

// Window length and step in bytes (windows overlap by half: the library's own window), and the windows
// a confident region spans at least.
constexpr size_t kRegionWindow = 500;
constexpr size_t kRegionStep = kRegionWindow / 2;
constexpr size_t kConfidentWindows = 2;
// Longer texts are not searched for regions: their windows would cost many times their whole-text parse.
constexpr size_t kRegionTextBytes = size_t{1} << 20;

// The windows' byte ranges: every kRegionStep bytes (moved forward to a character's first byte), the
// last one ending with the text; one window for a text of up to kRegionWindow bytes.
std::vector<std::pair<size_t, size_t>> regionWindows(const std::string& text);

// The confident regions of the text. `wholeClasses`, when given, is the answer parse gave for the whole
// text with the same options (its languages when code, else empty): a text of one window, or a run of
// windows over the whole text, takes it instead of being parsed again. @throws what parse throws.
std::vector<Region> findRegions(const std::string& text, const ParseFunction& parse, const Options& options,
                                const std::vector<std::string>* wholeClasses = nullptr);

}  // namespace host

#endif
