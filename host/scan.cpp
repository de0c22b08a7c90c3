/*
 * Scans each input. scanOne opens it, lets a container reader claim it by its head, and otherwise
 * sorts it by its head into binary, text or image; text goes to the recognizer, and images go
 * through the OCR plug-in first. A container is read whole and expanded by expandInto, which
 * recurses into nested containers and collects their members flat in the outer file's members
 * list. Plugins loads the OCR filter once, on first need, for all threads. scanAll runs scanOne on
 * worker threads but writes results strictly in input order.
 */
#include "scan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "encoding.h"
#include "members.h"
#include "progress.h"
#include "regions.h"
#include "repeatable.h"
#include "unpack.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Parses the whole text, then searches it for regions. findRegions gets the answer's classes only
// when the answer was Code, and an empty list otherwise. answerFromRegions may then turn a dialog
// or set-aside answer into Code. An exception from any of these steps makes the result an Error
// carrying the exception's text.
void recognise(const std::string& text, const Options& options, const Recognizer& recognizer, FileResult* r) {
  // Set before parsing, so it is reported even when recognition throws.
  r->textBytes = text.size();
  std::string result;
  try {
    // One ParseFunction is shared by parseRepeatably and findRegions, so both reach the recognizer
    // the same way.
    const ParseFunction parse = [&recognizer](const std::string& t, int mode, std::string& out, int batchLen,
                                              int samples) {
      return recognizer.parse(t, mode, out, batchLen, samples);
    };
    const int status = parseRepeatably(parse, text, options, result);
    interpretResult(status, result, r);
    const std::vector<std::string> notCode;
    r->regions = findRegions(text, parse, options, r->answer == Answer::Code ? &r->classes : &notCode);
    answerFromRegions(r);
  } catch (const std::exception& e) {
    r->answer = Answer::Error;
    r->message = std::string("recognition failed: ") + e.what();
  }
}

void skip(FileResult* r, std::string reason) {
  r->answer = Answer::Skipped;
  r->message = std::move(reason);
}

void skipTooLarge(const Options& options, FileResult* r) {
  skip(r, "larger than --max-bytes (" + std::to_string(options.maxBytes) + " bytes)");
}

// Reads the whole input within --max-bytes into *content. @return false when *r already holds the
// answer: an error, or skipped for its size.
bool readWithinLimit(OpenInput& input, const Options& options, std::string* content, FileResult* r) {
  std::string error;
  bool tooLarge = false;
  // The size known before reading is recorded first, so a read error or an oversize skip still
  // reports how big the input is.
  r->bytes = input.size();
  if (!input.readAll(options.maxBytes, content, &tooLarge, &error)) {
    // Only the message is set: the answer keeps its default, Error.
    r->message = error;
    return false;
  }
  if (tooLarge) {
    skipTooLarge(options, r);
    return false;
  }
  // After a full read, the count of bytes actually read replaces that figure.
  r->bytes = content->size();
  return true;
}

// Reads the whole text within --max-bytes and parses it as UTF-8.
void recogniseText(OpenInput& input, const Options& options, const Recognizer& recognizer, FileResult* r) {
  std::string content;
  if (readWithinLimit(input, options, &content, r)) recognise(toUtf8(content), options, recognizer, r);
}

}  // namespace

OcrFilter* Plugins::ocr(std::string* problem) {
  // call_once loads the plug-in at most once across all threads, so the warning prints once. Every
  // caller gets the same stored problem text, and a null filter whenever loading did not leave it
  // ready.
  std::call_once(ocrLoaded_, [this] {
    if (!ocr_.load(libDir_, &ocrProblem_))
      fprintf(stderr, "quorvel: warning: %s; images cannot be read\n", ocrProblem_.c_str());
  });
  *problem = ocrProblem_;
  return ocr_.ready() ? &ocr_ : nullptr;
}

const std::string& Plugins::imageTypesFor(const std::string& head) {
  static const std::string anyImage = kAnyImageType;
  // A head that imageTypeOf does not recognise returns at once, so files that do not start like an
  // image never cause the OCR load.
  if (imageTypeOf(head).empty()) return anyImage;
  std::string problem;
  return ocr(&problem) != nullptr ? ocr_.types() : anyImage;
}

namespace {

// An image through the OCR plug-in, then its text through the recognizer. The plug-in reads files, so
// bytes not on disk (`inMemory`) are written to a temporary file first.
void recogniseImage(const std::string& path, const std::string* inMemory, const Options& options, Plugins& plugins,
                    FileResult* r) {
  // Marked before anything can fail, so a failed OCR result still shows it was an image.
  r->ocr = true;
  std::string problem, text, error;
  OcrFilter* ocr = plugins.ocr(&problem);
  if (ocr == nullptr) {
    r->message = "OCR unavailable: " + problem;
    return;
  }
  TemporaryFile copy;
  // A failed write leaves only the message, so the answer stays Error.
  if (inMemory != nullptr && !copy.write(*inMemory, &error)) return void(r->message = error);
  if (!ocr->extract(inMemory != nullptr ? copy.path() : path, &text, &error))
    r->message = error;
  else
    recognise(text, options, plugins.recognizer(), r);
}

// A named image is read where it lies; standard input is read first (within --max-bytes).
void recogniseImage(const InputFile& file, OpenInput& input, const Options& options, Plugins& plugins, FileResult* r) {
  r->ocr = true;
  r->bytes = input.size();
  std::string problem, content;
  // OCR is checked before standard input is read, so the stream is never consumed when OCR cannot
  // be used.
  if (plugins.ocr(&problem) == nullptr) return void(r->message = "OCR unavailable: " + problem);
  if (!file.standardInput)
    recogniseImage(file.path, nullptr, options, plugins, r);
  else if (readWithinLimit(input, options, &content, r))
    recogniseImage(file.path, &content, options, plugins, r);
}

// Bytes already in memory (an archive member), sorted out as a file would be.
void scanBytes(const std::string& bytes, const Options& options, Plugins& plugins, FileResult* r) {
  r->bytes = bytes.size();
  // The head is the first kHeadBytes; when the member is no longer than that, the head is the
  // whole member, and sniffKind is told so.
  const std::string head = bytes.substr(0, kHeadBytes);
  switch (sniffKind(head, bytes.size() <= kHeadBytes, plugins.imageTypesFor(head))) {
    case Kind::Binary:
      skip(r, "binary file");
      break;
    case Kind::Text:
      if (bytes.size() > options.maxBytes)
        skipTooLarge(options, r);
      else
        recognise(toUtf8(bytes), options, plugins.recognizer(), r);
      break;
    case Kind::Image:
      // The display name is passed as the path, but because the bytes are given, the plug-in reads
      // their temporary copy.
      recogniseImage(r->display, &bytes, options, plugins, r);
      break;
  }
}

// The container's name less its folder and the containers around it.
std::string baseName(const std::string& display) {
  // Cuts at the last slash or container separator: "src/a.tar.gz!b.tgz" gives "b.tgz".
  const size_t cut = display.find_last_of("/!");
  return cut == std::string::npos ? display : display.substr(cut + 1);
}

// Expands a container at the given level (1: a file named by the user), adding one result per member.
void expandInto(const MemberReader& reader, const std::string& display, const std::string& bytes, int level,
                const Options& options, Plugins& plugins, uint64_t* expanded, std::vector<FileResult>* results) {
  // The total, the ratio and each member's size come from the options; depth keeps the default of
  // ExpansionLimits.
  ExpansionLimits limits;
  limits.totalBytes = options.maxExpanded;
  limits.ratio = options.maxRatio;
  limits.memberBytes = options.maxBytes;
  // expanded is shared by every level, so nested containers draw on one total.
  const std::string problem = reader.expand(bytes, baseName(display), limits, expanded, [&](Member&& m) {
    const auto start = Clock::now();
    FileResult r;
    r.display = m.name.empty() ? display : display + "!" + m.name;
    const MemberReader* inner = nullptr;
    // Only a member that was not refused and is not extracted text is checked for being a
    // container; a reader the member brings is preferred over sniffing its bytes.
    if (m.refusal.empty() && !m.text) inner = m.reader != nullptr ? m.reader : readerFor(m.bytes, true);
    if (!m.refusal.empty()) {
      skip(&r, m.refusal);
    } else if (inner != nullptr && level < limits.depth) {
      // The nested container expands into the same list, so its members appear flat as
      // outer!inner!member, and it gets no line of its own. With a depth of 2, a user's file is
      // level 1, a container inside it expands at level 2, and one inside that is skipped.
      return expandInto(*inner, r.display, m.bytes, level + 1, options, plugins, expanded, results);
    } else if (inner != nullptr) {
      r.bytes = m.bytes.size();
      skip(&r, std::string(inner->kind()) + " nested deeper than " + std::to_string(limits.depth) + " levels");
    } else if (m.text) {
      r.bytes = m.name.empty() ? bytes.size() : m.bytes.size();  // a document's own text: the document's size
      recognise(toUtf8(m.bytes), options, plugins.recognizer(), &r);
    } else {
      scanBytes(m.bytes, options, plugins, &r);
    }
    r.seconds = secondsSince(start);
    results->push_back(std::move(r));
  });
  // A failure to read the container itself is added after any members already collected, as one
  // more result whose answer stays Error.
  if (!problem.empty()) {
    FileResult r;
    r.display = display;
    r.bytes = bytes.size();
    r.message = problem;
    results->push_back(std::move(r));
  }
}

// A file named by the user that its head shows to be a container: read whole (within --max-bytes),
// then expanded by the reader of its kind, or scanned as it is when the whole shows it is none.
void scanContainer(OpenInput& input, const Options& options, Plugins& plugins, FileResult* r) {
  std::string content;
  if (!readWithinLimit(input, options, &content, r)) return;
  // The head claimed a container, so the whole content is checked again; when no reader claims it,
  // the bytes are sorted as an ordinary file.
  const MemberReader* reader = readerFor(content, true);
  if (reader == nullptr) return scanBytes(content, options, plugins, r);
  uint64_t expanded = 0;
  expandInto(*reader, r->display, content, 1, options, plugins, &expanded, &r->members);
  // A container that yields no result at all is skipped; the archive reader is told apart from
  // other readers by its address.
  if (r->members.empty())
    skip(r, reader == &archiveReader() ? "archive without files" : std::string(reader->kind()) + " without text");
}

}  // namespace

FileResult scanOne(const InputFile& file, const Options& options, Plugins& plugins) {
  const auto start = Clock::now();
  FileResult r;
  r.display = file.display;
  OpenInput input;
  std::string error;
  if (!input.open(file, &error)) {
    r.message = error;
  } else if (readerFor(input.head(), input.wholeFile()) != nullptr) {
    scanContainer(input, options, plugins, &r);
  } else {
    switch (sniffKind(input.head(), input.wholeFile(), plugins.imageTypesFor(input.head()))) {
      case Kind::Binary:
        r.bytes = input.size();
        skip(&r, "binary file");
        break;
      case Kind::Text:
        recogniseText(input, options, plugins.recognizer(), &r);
        break;
      case Kind::Image:
        recogniseImage(file, input, options, plugins, &r);
        break;
    }
  }
  r.seconds = secondsSince(start);
  return r;
}

Summary scanAll(const std::vector<InputFile>& files, const Options& options, Plugins& plugins, FILE* out,
                size_t written) {
  // One slot per input, with finished marking the filled ones; both are guarded by mutex, which
  // the writing loop holds while it waits on ready.
  std::vector<FileResult> results(files.size());
  std::vector<char> finished(files.size(), 0);
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<size_t> next{0};
  Progress progress(written, written + files.size(), options.progress);

  auto worker = [&] {
    // Each worker claims the next index from the atomic counter, so each file is scanned once.
    for (size_t i; (i = next++) < files.size();) {
      FileResult r = scanOne(files[i], options, plugins);
      // Progress counts one line per file, or one per member for an expanded container.
      progress.advance(r.bytes, std::max<size_t>(r.members.size(), 1));
      std::lock_guard<std::mutex> lock(mutex);
      results[i] = std::move(r);
      finished[i] = 1;
      ready.notify_all();
    }
  };
  std::vector<std::thread> threads;
  // There are no more threads than files: with 8 jobs and 3 files, 3 threads run, and with no
  // files, one thread starts and finds nothing to do.
  const size_t jobs = std::min<size_t>(static_cast<size_t>(options.jobs), std::max<size_t>(files.size(), 1));
  for (size_t t = 0; t < jobs; ++t) threads.emplace_back(worker);

  Summary summary;
  for (size_t i = 0; i < files.size(); ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits for file i even when later files are done, so output order never depends on thread
    // timing.
    ready.wait(lock, [&] { return finished[i] != 0; });
    // The result is moved out and the lock released before writing, so slow output does not hold
    // up workers.
    const FileResult r = std::move(results[i]);
    lock.unlock();
    // A container is written as its members, each with its own line and summary entry; any other
    // file is written as itself.
    for (const FileResult& line : r.members.empty() ? std::vector<FileResult>{r} : r.members) {
      options.json ? writeJson(out, line) : writeLine(out, line, options.regions);
      summary.add(line);
    }
  }
  for (auto& t : threads) t.join();
  return summary;
}

}  // namespace host
