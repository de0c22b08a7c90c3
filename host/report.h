// One result per file, written as a line or a JSON object, and the summary after them.
#ifndef QUORVEL_HOST_REPORT_H
#define QUORVEL_HOST_REPORT_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "regions.h"

namespace host {

enum class Answer { Code, Dialog, Uncertain, SetAside, Skipped, Error };

struct FileResult {
  std::string display;
  Answer answer = Answer::Error;
  std::vector<std::string> classes;  // Code: the languages; Uncertain: the fallback class
  bool ocr = false;
  size_t bytes = 0;      // of the file
  size_t textBytes = 0;  // handed to the recognizer (the OCR text for images)
  double seconds = 0;
  std::string message;          // why skipped or failed
  std::vector<Region> regions;  // where the text holds code, confident ones only
  bool fromRegions = false;     // answered code for its regions; the whole text was dialog or set aside
  // An expanded archive or compressed file: the results of its members, written in its place.
  std::vector<FileResult> members;
};

const char* answerWord(Answer answer);

// Reads QuorvelParse's outcome: "dialog", "A; B; " or a lone fallback class name.
void interpretResult(int status, const std::string& result, FileResult* out);

// A text whose whole answer is dialog, or that was set aside, but that holds a confident region is
// code, in the languages of its regions (most windows first).
void answerFromRegions(FileResult* r);

// One tab-separated line; the name is escaped by plainName, so it never holds a tab or line break.
// With `regions`, a line per region follows: `name:start-end<TAB>languages`.
void writeLine(FILE* out, const FileResult& r, bool regions = false);
// One JSON object on one line, valid UTF-8: a name that is not UTF-8 appears in "path" with U+FFFD
// for each stray byte, and in full as hexadecimal bytes in "path_bytes". "regions" lists the regions, and
// "from_regions": true marks an answer taken from them.
void writeJson(FILE* out, const FileResult& r);

class Summary {
 public:
  void add(const FileResult& r);
  void write(FILE* out, bool json, double seconds) const;
  bool anyError() const { return counts_.count(Answer::Error) != 0; }

 private:
  std::map<Answer, size_t> counts_;
  std::map<std::string, size_t> languages_;
  size_t files_ = 0, bytes_ = 0;
};

// A JSON string literal of text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string jsonString(const std::string& text);

}  // namespace host

#endif
