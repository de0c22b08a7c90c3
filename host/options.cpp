/*
 * Turns the command line into an Options value and supplies the usage text. parseOptions reads the
 * command word first. It then walks the remaining arguments once, sorting each into a path, a
 * flag, a log level, a byte count checked by parseSize, or a whole number looked up in
 * kValueOptions and checked by parseInt. Every option writes straight into the caller's Options,
 * so a repeated option keeps its last value and a failed parse can leave earlier fields already
 * set.
 */
#include "options.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace host {

const char* const kLogLevels[5] = {"debug", "info", "warn", "error", "off"};

namespace {

// Accepts only a decimal string within the inclusive range [low, high]. strtol may skip leading
// spaces and a sign, but a trailing byte, as in "12x", leaves end short of the terminator and
// fails. For --jobs, "300" fails the range check.
bool parseInt(const char* text, int low, int high, int* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // Cleared first so that an ERANGE left by an earlier call is not read as this call's overflow.
  errno = 0;
  const long value = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// A byte count, optionally with the binary suffix K, M or G.
bool parseSize(const char* text, size_t* out) {
  // Requiring a digit first keeps out a sign or leading space, which strtoull would otherwise
  // accept, so "-1" cannot wrap to a huge count.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || value == 0) return false;
  int shift = 0;
  if (*end != '\0') {
    const char* suffixes = "KMG";
    // Clearing bit 0x20 upper-cases an ASCII letter, so "4k" finds 'K' at index 0: shift 10, and 4
    // << 10 = 4096. 'G' at index 2 gives shift 30.
    const char* at = strchr(suffixes, *end & ~0x20);
    // At most one suffix byte may follow the digits, so "4KB" fails.
    if (at == nullptr || end[1] != '\0') return false;
    shift = 10 * static_cast<int>(at - suffixes + 1);
  }
  // Refuses a count whose shift would drop high bits; with G, that is any count of 2^34 or more.
  if (value > (UINT64_MAX >> shift)) return false;
  *out = static_cast<size_t>(value << shift);
  return true;
}

// Options that take a whole number: "--name value" or "--name=value".
struct ValueOption {
  const char* name;
  int low, high;
  // Pointer to the int member of Options that this option fills, so one lookup loop in
  // parseOptions serves every entry.
  int Options::*field;
};

// A window of 80 bytes or fewer is never inferred, so a shorter one would answer every text
// "dialog"; the upper bounds keep the library's products of the window length within 32 bits.
constexpr int kShortestWindow = 81;
constexpr int kLongestWindow = 100000000;

// Bounds are inclusive and are quoted in the error message; --mode accepts any int value.
const ValueOption kValueOptions[] = {
    {"--mode", INT_MIN, INT_MAX, &Options::mode},
    {"--batch-len", kShortestWindow, kLongestWindow, &Options::batchLen},
    {"--samples", 1, 1000000, &Options::samples},
    {"--jobs", 1, 256, &Options::jobs},
    {"--max-ratio", 1, 1000000, &Options::maxRatio},
};

// Compares without case, so "WARN" passes and is stored as typed.
bool knownLogLevel(const std::string& word) {
  for (const char* level : kLogLevels)
    if (strcasecmp(word.c_str(), level) == 0) return true;
  return false;
}

}  // namespace

const char* usageText() {
  return "usage: quorvel scan [options] PATH...   tell for each file whether it holds source code\n"
         "       quorvel --version | --help\n"
         "\n"
         "PATH is a file, a folder (scanned recursively) or - for standard input.\n"
         "Text files are classified; images (jpg png tif tiff bmp webp jpeg) go through OCR first;\n"
         "members of gzip, bzip2, xz, zstd, zip and tar files, the parts of mail (.eml, mbox) and the text\n"
         "of PDF, Office and OpenDocument files are scanned as files, as CONTAINER!MEMBER;\n"
         "other binary files are skipped.\n"
         "\n"
         "options:\n"
         "  --json            one JSON object per file, then a summary object\n"
         "  --regions         after a text's line, a line per region of code: NAME:START-END LANGUAGES\n"
         "  --mode N          batching: 0 whole text, 1 first and last window, 2 random windows,\n"
         "                    other values: chosen by length (default: 0 up to 64 KB, chosen above)\n"
         "  --batch-len N     window length in characters, 81 or more (default 500)\n"
         "  --samples N       windows drawn in mode 2, 1 or more (default 5)\n"
         "  --jobs N          parse N files at once, 1 to 256 (default 1)\n"
         "  --max-bytes N     skip texts larger than N bytes; K, M, G suffixes (default 256M)\n"
         "  --max-expanded N  expand at most N bytes from one archive, all levels (default 1G)\n"
         "  --max-ratio N     refuse an archive member that expands more than N times (default 100)\n"
         "  --log-level L     library log level: debug, info, warn, error, off (default warn)\n"
         "  --no-progress     never draw the progress line\n"
         "\n"
         "exit status: 0 all files scanned, 1 some file failed, 2 bad usage, 3 the libraries or\n"
         "model could not be loaded\n";
}

// A "help" or "version" command returns true at once without needing paths; "scan" needs at least
// one PATH. On false, *error holds the message.
bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") return options->command = Options::Command::Help, true;
  if (first == "--version") return options->command = Options::Command::Version, true;
  if (first != "scan") {
    *error = "unknown command '" + first + "'";
    return false;
  }
  options->command = Options::Command::Scan;
  bool onlyPaths = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Everything after "--", a lone "-", an empty argument and anything not starting with '-' is a
    // path, so a file named "-x" must come after "--".
    if (onlyPaths || arg == "-" || arg.empty() || arg[0] != '-') {
      options->paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPaths = true;
      continue;
    }
    if (arg == "--json") {
      options->json = true;
      continue;
    }
    if (arg == "--no-progress") {
      options->progress = false;
      continue;
    }
    if (arg == "--regions") {
      options->regions = true;
      continue;
    }
    // Help given after scan wins at once, even when later arguments are bad.
    if (arg == "--help" || arg == "-h") return options->command = Options::Command::Help, true;
    std::string name = arg, value;
    const size_t eq = arg.find('=');
    // Only arguments starting with "--" split at '=': "--jobs=4" gives name "--jobs" and value
    // "4", while "-j=4" stays whole and is reported as unknown.
    bool inlineValue = eq != std::string::npos && arg.rfind("--", 0) == 0;
    if (inlineValue) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // Uses the inline value, or else consumes the next argument whatever it starts with, so
    // "--mode -1" works; it fails only when the option comes last.
    auto takeValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (name == "--log-level") {
      if (!takeValue() || !knownLogLevel(value))
        return *error = "--log-level needs one of debug, info, warn, error, off", false;
      options->logLevel = value;
      continue;
    }
    if (name == "--max-bytes" || name == "--max-expanded") {
      size_t* field = name == "--max-bytes" ? &options->maxBytes : &options->maxExpanded;
      if (!takeValue() || !parseSize(value.c_str(), field))
        return *error = name + " needs a positive byte count, optionally with K, M or G", false;
      continue;
    }
    const ValueOption* match = nullptr;
    for (const auto& o : kValueOptions)
      if (name == o.name) match = &o;
    if (match == nullptr)
      return *error = "unknown option '" + arg + "' (a path that begins with - goes after --)", false;
    if (!takeValue() || !parseInt(value.c_str(), match->low, match->high, &(options->*(match->field))))
      return *error = std::string(match->name) + " needs a whole number from " + std::to_string(match->low) + " to " +
                      std::to_string(match->high),
             false;
    // Recorded separately because the default mode, -1, is also a legal value; options.h reads
    // modeGiven false as choosing by text length.
    if (match->field == &Options::mode) options->modeGiven = true;
  }
  if (options->paths.empty()) return *error = "scan needs at least one PATH", false;
  return true;
}

}  // namespace host
