// The quorvel program end to end: a deployment tree laid out from the build, files made by the
// tests, the program run as a user runs it, its output and exit status checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "names.h"

#ifdef QUORVEL_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace fs = std::filesystem;

namespace {

// Status is -1 when the command could not be started or did not exit normally; out holds only what
// it wrote to standard output.
struct Outcome {
  int status = -1;
  std::string out;
};

// Runs a shell command line, capturing standard output (standard error goes to the test log).
Outcome run(const std::string& command) {
  Outcome r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.out.append(buffer.data(), n);
  // pclose gives a wait status; a child ended by a signal has no exit code and is reported as -1.
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// Creates any missing parent folders and replaces an existing file; binary mode keeps NUL, CR and
// other bytes exactly as given.
void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// 500 bytes that the count model scores as the class of `letter` (a..d: Alpha..Delta).
std::string codeOf(char letter) { return std::string(400, 'x') + std::string(100, letter); }

// The deployment tree is laid out once for the whole suite and shared by every test; tests that
// add files under it remove them again.
class HostProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps concurrent runs of the suite apart, and removing first
    // clears anything left by an earlier run with the same id.
    tree_ = new fs::path(fs::temp_directory_path() / ("quorvel-host-" + std::to_string(getpid())));
    fs::remove_all(*tree_);
    const fs::path& t = *tree_;
    fs::create_directories(t / "bin");
    fs::copy_file(QUORVEL_EXE, t / "bin/quorvel");  // a copy: the program finds the tree from its own path
    fs::create_directories(t / "lib/veskcomm");
    // An empty library path means that library was not built, and it is left out of the tree.
    for (const char* lib : {QUORVEL_LIB, MORVIK_LIB, ORT_LIB, PELLORY_LIB})
      if (*lib) fs::create_symlink(lib, t / "lib" / fs::path(lib).filename());
    if (*ZANTREL_LIB) fs::create_symlink(ZANTREL_LIB, t / "lib/veskcomm/libZantrel.so");
    fs::create_directories(t / "data/models/SCR");
    fs::copy_file(fs::path(QUORVEL_TEST_FIXTURES) / "count_model.onnx", t / "data/models/SCR/SCR.onnx");
    // The class names that the program reports, one per line.
    write(t / "data/models/SCR/code.txt", "Alpha\nBeta\nGamma\nDelta\n");

    const fs::path s = t / "samples";
    write(s / "beta.txt", codeOf('b'));
    write(s / "nested/deeper/gamma.src", codeOf('c'));
    // Only one letter and no code: the expected answer is dialog.
    write(s / "prose.txt", std::string(600, 'x'));
    write(s / "tiny.txt", "hi\n");
    // NUL bytes mark this file as binary, so it is expected to be skipped.
    write(s / "blob.bin", std::string("\x7f"
                                      "ELF\0\0\x01\x02",
                                      8) +
                              std::string(200, '\0'));
    // One link points outside the scanned folder and is skipped; the other points at beta.txt and
    // is answered like it.
    fs::create_symlink("/etc/hostname", s / "outside");
    fs::create_symlink("beta.txt", s / "inside");
    // Set only after every earlier step has succeeded, so a lay-out that stopped part way leaves
    // it false.
    laidOut_ = true;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*tree_);
    delete tree_;
  }

  // A failed lay-out must fail every test, not skip it.
  void SetUp() override { ASSERT_TRUE(laidOut_) << "the deployment tree could not be laid out"; }

  static std::string exe() { return (*tree_ / "bin/quorvel").string(); }
  static std::string samples() { return (*tree_ / "samples").string(); }
  static fs::path* tree_;
  static bool laidOut_;
};

fs::path* HostProgramTest::tree_ = nullptr;
bool HostProgramTest::laidOut_ = false;

// Running from "/" checks that absolute paths do not depend on the working directory.
TEST_F(HostProgramTest, ScansAFolderOneLinePerFileWithSummary) {
  const Outcome r = run("cd / && " + exe() + " scan --no-progress " + samples());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string s = samples();
  for (const std::string& line :
       {s + "/outside\tskipped\tsymbolic link leaves the scanned folder\n", s + "/beta.txt\tcode\tBeta\n",
        s + "/blob.bin\tskipped\tbinary file\n", s + "/inside\tcode\tBeta\n",
        s + "/nested/deeper/gamma.src\tcode\tGamma\n", s + "/prose.txt\tdialog\tdialog\n",
        s + "/tiny.txt\tset-aside\ttoo short or too little code material\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << r.out;
  // Seven entries: three code (beta.txt, inside and gamma.src), one dialog, one set aside and two
  // skipped (outside and blob.bin).
  EXPECT_NE(r.out.find("\n7 files (code 3, dialog 1, set-aside 1, skipped 2) in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("languages: Beta 2, Gamma 1\n"), std::string::npos) << r.out;
}

TEST_F(HostProgramTest, RelativePathsAreReadFromTheCallersDirectory) {
  const Outcome r = run("cd " + samples() + " && " + exe() + " scan beta.txt nested");
  EXPECT_EQ(r.status, 0) << r.out;
  // The per-file lines end at the first blank line, before the summary; the +1 keeps the last
  // line's newline.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 1), "beta.txt\tcode\tBeta\nnested/deeper/gamma.src\tcode\tGamma\n");
}

// A missing path makes the exit status 1, yet the paths after it are still scanned.
TEST_F(HostProgramTest, MissingPathsAreNamedAndTheRestStillScanned) {
  const Outcome r = run("cd " + samples() + " && " + exe() + " scan no-such-file beta.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no-such-file\terror\tNo such file or directory\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("beta.txt\tcode\tBeta\n"), std::string::npos) << r.out;
}

TEST_F(HostProgramTest, EntriesThatAreNotScannedEachGetALine) {
  const fs::path odd = *tree_ / "odd";
  fs::create_directories(odd);
  write(odd / "code.txt", codeOf('b'));
  // A FIFO and a bound Unix socket leave entries in the folder that are not regular files.
  ASSERT_EQ(mkfifo((odd / "fifo").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", (odd / "sock").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Two links that point at each other, and a link to the folder's own parent, form loops.
  fs::create_symlink("loop2", odd / "loop1");
  fs::create_symlink("loop1", odd / "loop2");
  fs::create_directories(odd / "sub");
  fs::create_symlink("..", odd / "sub/up");
  // A path beyond PATH_MAX, made one folder at a time, and folders nested beyond the walk's depth.
  int folder = open(odd.c_str(), O_DIRECTORY);
  // Twenty-five names of about 200 bytes are made one level at a time with mkdirat, so no single
  // call sees the whole path, which grows past PATH_MAX; if any step fails, folder becomes -1 and
  // the assertion below stops the test.
  for (int i = 0; i < 25 && folder >= 0; ++i) {
    const std::string name = std::string(200, 'n') + std::to_string(i);
    const int inner = mkdirat(folder, name.c_str(), 0755) == 0 ? openat(folder, name.c_str(), O_DIRECTORY) : -1;
    close(folder);
    folder = inner;
  }
  ASSERT_GE(folder, 0);
  close(openat(folder, "f.txt", O_CREAT | O_WRONLY, 0644));
  close(folder);
  // printf repeats "d/" once for each of the 520 numbers (%.0s prints none of them), giving
  // folders nested past the 512-level limit.
  ASSERT_EQ(run("mkdir -p " + odd.string() + "/deep/$(printf 'd/%.0s' $(seq 520))").status, 0);
  const Outcome r = run(exe() + " scan --no-progress " + odd.string());
  // Cleanup comes before every check, so a failed expectation still leaves no tree behind.
  run("rm -rf " + odd.string());
  close(sock);
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string o = odd.string();
  for (const std::string& line :
       {o + "/code.txt\tcode\tBeta\n", o + "/fifo\tskipped\tFIFO, not a regular file\n",
        o + "/sock\tskipped\tsocket, not a regular file\n", o + "/loop1\tskipped\tsymbolic link loop\n",
        o + "/loop2\tskipped\tsymbolic link loop\n", o + "/sub/up\tskipped\tsymbolic link loop\n",
        std::string("\terror\tFile name too long\n"), std::string("\terror\tfolder nested deeper than 512 levels\n")})
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line;
  // Eight entries: code.txt, five skipped (fifo, sock, loop1, loop2, sub/up) and two errors, one
  // for the long path and one for the deep folders.
  EXPECT_NE(r.out.find("\n8 files (code 1, skipped 5, error 2) in "), std::string::npos)
      << r.out.substr(r.out.size() - 200);
}

TEST_F(HostProgramTest, AwkwardNamesStayOnOneLineAndJsonStaysUtf8) {
  const fs::path folder = *tree_ / "names";
  // A newline and a tab in a name are written as \n and \t in plain output, so each file keeps one
  // line.
  write(folder / "two\nlines\tand tab.txt", codeOf('b'));
  // A byte that is not valid UTF-8: plain output keeps it as it is, JSON puts U+FFFD in "path" and
  // the exact bytes, in hex, in "path_bytes".
  write(folder / "latin\xE9.txt", codeOf('c'));
  const Outcome plain = run(exe() + " scan --no-progress " + folder.string());
  const Outcome json = run(exe() + " scan --json " + folder.string());
  fs::remove_all(folder);
  const std::string f = folder.string();
  // Entries come in name order, so the latin file comes first.
  EXPECT_EQ(plain.out.substr(0, plain.out.find("\n\n") + 1),
            f + "/latin\xE9.txt\tcode\tGamma\n" + f + "/two\\nlines\\tand tab.txt\tcode\tBeta\n");
  EXPECT_NE(json.out.find("{\"path\":\"" + f + "/latin\xEF\xBF\xBD.txt\",\"answer\":\"code\""), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"path_bytes\":\"" + host::hexBytes(f) + "2f6c6174696ee92e747874\"}\n"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"path\":\"" + f + "/two\\nlines\\tand tab.txt\""), std::string::npos) << json.out;
  EXPECT_TRUE(host::isValidUtf8(json.out));
}

// Content decides the kind: a .png full of text is answered as code, and a real PNG with no
// extension goes to OCR, both from a folder and from standard input.
TEST_F(HostProgramTest, ImagesAreKnownByTheirBytesNotTheirNames) {
  const fs::path folder = *tree_ / "kinds";
  const fs::path image = fs::path(QUORVEL_TEST_FIXTURES) / "../../samples/listing.png";
  write(folder / "notes.png", codeOf('b'));
  fs::copy_file(image, folder / "picture");
  const Outcome named = run(exe() + " scan --no-progress " + folder.string());
  const Outcome piped = run(exe() + " scan - < " + image.string());
  fs::remove_all(folder);
  EXPECT_NE(named.out.find(folder.string() + "/notes.png\tcode\tBeta\n"), std::string::npos) << named.out;
  const std::string picture = named.out.substr(named.out.find("/picture\t"));
  // The last four characters of the picture's line must be a tab and "ocr".
  EXPECT_EQ(picture.substr(0, picture.find('\n')).substr(picture.find('\n') - 4), "\tocr") << named.out;
  const std::string stdinLine = piped.out.substr(0, piped.out.find('\n'));
  EXPECT_EQ(stdinLine.substr(stdinLine.size() - 4), "\tocr") << piped.out;
  // Only with the OCR engine built is the image expected to be read without an error.
  if (*ZANTREL_LIB) {  // with the engine built, the image is read, not refused
    EXPECT_EQ(picture.find("\terror\t"), std::string::npos) << picture;
    EXPECT_EQ(stdinLine.find("\terror\t"), std::string::npos) << stdinLine;
  }
}

TEST_F(HostProgramTest, TextsInOtherEncodingsAreParsed) {
  const fs::path folder = *tree_ / "encodings";
  std::string utf16 = "\xFF\xFE";
  // Each ASCII byte followed by a zero byte, after a little-endian BOM, gives UTF-16LE text.
  for (char c : codeOf('b')) utf16 += std::string{c, '\0'};
  write(folder / "utf16.txt", utf16);
  write(folder / "nul-ended.txt", codeOf('c') + std::string(1, '\0'));
  // A single NUL at the end is tolerated, but a NUL followed by more text makes the file binary.
  write(folder / "nul-inside.txt", codeOf('c') + std::string(1, '\0') + "x");
  const Outcome r = run(exe() + " scan --no-progress " + folder.string());
  fs::remove_all(folder);
  const std::string f = folder.string();
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 1), f + "/nul-ended.txt\tcode\tGamma\n" + f +
                                                         "/nul-inside.txt\tskipped\tbinary file\n" + f +
                                                         "/utf16.txt\tcode\tBeta\n");
}

TEST_F(HostProgramTest, ReadingIsBounded) {
  // 4 GiB of NUL bytes (sparse) in an address space of 1.5 GB: only the head may be read.
  const fs::path zeros = *tree_ / "zeros.bin";
  write(zeros, "");
  // A sparse 4 GiB file (4 << 30 bytes) takes no disk space but is far larger than the memory
  // limit below.
  ASSERT_EQ(truncate(zeros.c_str(), off_t{4} << 30), 0);
#ifdef __SANITIZE_ADDRESS__
  const std::string limit = "";  // AddressSanitizer's shadow memory alone exceeds the limit
#else
  // ulimit -v counts KiB, so the program gets about 1.5 GB of address space and would fail if it
  // read the whole file.
  const std::string limit = "ulimit -v 1500000 && ";
#endif
  const Outcome binary = run(limit + exe() + " scan --json " + zeros.string());
  fs::remove(zeros);
  EXPECT_EQ(binary.status, 0) << binary.out;
  // The reported size is the full 4294967296 bytes even though only the head is read.
  EXPECT_NE(binary.out.find("\"answer\":\"skipped\",\"classes\":[],\"ocr\":false,\"bytes\":4294967296,"),
            std::string::npos)
      << binary.out;
  const std::string big = samples() + "/beta.txt";  // 500 bytes
  // With a 500-byte file, 499 refuses it and 500 accepts it, so the limit includes its own value,
  // for files and for standard input alike.
  Outcome r = run(exe() + " scan --max-bytes 499 " + big);
  EXPECT_NE(r.out.find(big + "\tskipped\tlarger than --max-bytes (499 bytes)\n"), std::string::npos) << r.out;
  r = run(exe() + " scan --max-bytes 499 - < " + big);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "-\tskipped\tlarger than --max-bytes (499 bytes)");
  r = run(exe() + " scan --max-bytes 500 - < " + big);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "-\tcode\tBeta");
}

#ifdef QUORVEL_HAVE_LIBARCHIVE
// An archive in memory: `filter` one of libarchive's filter codes, `zip` for a zip file; members by
// name. With `raw`, the one member's bytes compressed alone, as gzip and the like make them.
std::string archiveOf(int filter, bool zip, const std::vector<std::pair<std::string, std::string>>& members,
                      bool raw = false) {
  archive* a = archive_write_new();
  archive_write_add_filter(a, filter);
  // The raw format writes one member's bytes with no archive around them, as a .gz of a single
  // file is.
  raw   ? archive_write_set_format_raw(a)
  : zip ? archive_write_set_format_zip(a)
        : archive_write_set_format_pax_restricted(a);
  // The archive is built in an 8 MiB buffer; used receives the number of bytes written.
  std::vector<char> buffer(8 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [name, bytes] : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    archive_write_header(a, e);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// Archive members are reported as the archive path, "!", then the member path, with one "!" for
// each level of nesting.
TEST_F(HostProgramTest, ArchiveMembersAreScannedAsFiles) {
  const fs::path folder = *tree_ / "archives";
  const std::string tar = archiveOf(ARCHIVE_FILTER_NONE, false, {{"dir/b.src", codeOf('b')}, {"c.src", codeOf('c')}});
  write(folder / "plain.tar", tar);
  write(folder / "s.tar.gz", archiveOf(ARCHIVE_FILTER_GZIP, false, {{"dir/b.src", codeOf('b')}}));
  write(folder / "s.tar.bz2", archiveOf(ARCHIVE_FILTER_BZIP2, false, {{"d.src", codeOf('d')}}));
  write(folder / "s.tar.xz", archiveOf(ARCHIVE_FILTER_XZ, false, {{"c.src", codeOf('c')}}));
  write(folder / "s.tar.zst", archiveOf(ARCHIVE_FILTER_ZSTD, false, {{"b.src", codeOf('b')}}));
  // A raw gzip has no member name, so its member is named after the file without ".gz"
  // (notes.txt).
  write(folder / "notes.txt.gz", archiveOf(ARCHIVE_FILTER_GZIP, false, {{"x", codeOf('d')}}, true));
  // Three levels are expanded; a fourth is named, not expanded.
  const std::string level3 = archiveOf(ARCHIVE_FILTER_GZIP, false, {{"in.tar", tar}});
  const std::string level4 = archiveOf(ARCHIVE_FILTER_NONE, true, {{"deep.tar.gz", level3}});
  write(folder / "nested.zip", archiveOf(ARCHIVE_FILTER_NONE, true, {{"in.tar.gz", level3}}));
  write(folder / "nested4.zip", archiveOf(ARCHIVE_FILTER_NONE, true, {{"l.zip", level4}}));
  // 8 MB of one letter compresses about a thousandfold.
  write(folder / "bomb.gz", archiveOf(ARCHIVE_FILTER_GZIP, false, {{"x", std::string(8 << 20, 'x')}}, true));
  // The first 40 bytes of a gzipped tar cannot be expanded, so the archive is reported as an error
  // and the exit status is 1.
  write(folder / "broken.tar.gz", archiveOf(ARCHIVE_FILTER_GZIP, false, {{"b.src", codeOf('b')}}).substr(0, 40));
  const std::string f = folder.string();
  const Outcome r = run(exe() + " scan --no-progress " + f);
  // With a ratio of 2000 allowed, a total cap of 4M (4194304 bytes) still refuses the bomb;
  // without that cap the x's are read and answered as dialog.
  const Outcome small = run(exe() + " scan --no-progress --max-ratio 2000 --max-expanded 4M " + f + "/bomb.gz");
  const Outcome lenient = run(exe() + " scan --no-progress --max-ratio 2000 " + f + "/bomb.gz");
  fs::remove_all(folder);
  for (const std::string& line :
       {f + "/plain.tar!dir/b.src\tcode\tBeta\n", f + "/plain.tar!c.src\tcode\tGamma\n",
        f + "/s.tar.gz!dir/b.src\tcode\tBeta\n", f + "/s.tar.bz2!d.src\tcode\tDelta\n",
        f + "/s.tar.xz!c.src\tcode\tGamma\n", f + "/s.tar.zst!b.src\tcode\tBeta\n",
        f + "/notes.txt.gz!notes.txt\tcode\tDelta\n", f + "/nested.zip!in.tar.gz!in.tar!dir/b.src\tcode\tBeta\n",
        f + "/nested.zip!in.tar.gz!in.tar!c.src\tcode\tGamma\n",
        f + "/nested4.zip!l.zip!deep.tar.gz!in.tar\tskipped\tarchive nested deeper than 3 levels\n",
        f + "/bomb.gz!bomb\tskipped\texpands more than 100 times its compressed size, refused\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << r.out;
  EXPECT_NE(r.out.find(f + "/broken.tar.gz\terror\t"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(small.out.substr(0, small.out.find('\n')),
            f + "/bomb.gz!bomb\tskipped\texpands beyond 4194304 bytes in all, refused");
  EXPECT_EQ(lenient.out.substr(0, lenient.out.find('\n')), f + "/bomb.gz!bomb\tdialog\tdialog");
}
#endif

#if defined(QUORVEL_HAVE_GMIME) && defined(QUORVEL_HAVE_LIBXML2)
std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    // Padding comes from the `i + k <= size` test: with 4 bytes, the group at i = 3 writes digits
    // for k = 0 and 1 and '=' for k = 2 and 3.
    for (size_t k = 0; k < 4; ++k) out += i + k <= bytes.size() ? digits[(n >> (18 - 6 * k)) & 63] : '=';
    // The group that starts at i = 54 is the nineteenth, so lines are broken every 76 characters.
    if (i % 57 == 54) out += "\r\n";
  }
  return out;
}

// A message whose body is Beta's code, with a zip of Gamma's code attached in base64 and an attached
// message whose body is Delta's code.
std::string mailWithParts() {
  // The parts are reported as 1-body.txt, 2-src.zip and 3-message.eml, in the order they appear.
  const std::string zip = archiveOf(ARCHIVE_FILTER_NONE, true, {{"c.src", codeOf('c')}});
  return "From: a@example.org\r\nMessage-ID: <1@x>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\n" +
         codeOf('b') +
         "\r\n--b\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; filename=src.zip\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         base64(zip) + "\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: c@example.org\r\nSubject: s\r\n\r\n" +
         codeOf('d') + "\r\n--b--\r\n";
}

TEST_F(HostProgramTest, MailAndDocumentsAreScannedMemberByMember) {
  const fs::path folder = *tree_ / "mail";
  write(folder / "note.eml", mailWithParts());
  // The mbox holds this message and then a second one, started by its own "From " line, whose body
  // is Alpha's code; its entries are numbered !1 and !2.
  write(folder / "box.mbox", "From a@example.org Mon Jan  1 00:00:00 2024\n" + mailWithParts() +
                                 "\nFrom b@example.org Mon Jan  1 00:00:00 2024\nFrom: b@example.org\nMessage-ID: "
                                 "<2@x>\n\n" +
                                 codeOf('a') + "\n");
  // A mail file with no extension is recognized by its content.
  write(folder / "saved-without-a-name", mailWithParts());
  const std::string docx =
      archiveOf(ARCHIVE_FILTER_NONE, true,
                {{"[Content_Types].xml", "<Types/>"},
                 {"word/document.xml", "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>" + codeOf('c') +
                                           "</w:t></w:r></w:p></w:body></w:document>"}});
  write(folder / "report.docx", docx);
  // Cut 40 bytes after the name of the document part, so the archive breaks inside the document's
  // text.
  write(folder / "broken.docx", docx.substr(0, docx.find("word/document.xml") + 40));  // cut inside its text
  const std::string f = folder.string();
  const Outcome r = run(exe() + " scan --no-progress " + f);
  const Outcome two = run(exe() + " scan --no-progress --jobs 2 " + f);
  const Outcome json = run(exe() + " scan --json " + f + "/note.eml " + f + "/report.docx");
  const Outcome bounded = run(exe() + " scan --no-progress --max-expanded 1000 " + f + "/note.eml");
  fs::remove_all(folder);
  for (const std::string name : {"note.eml", "saved-without-a-name"})
    for (const std::string& line :
         {f + "/" + name + "!1-body.txt\tcode\tBeta\n", f + "/" + name + "!2-src.zip!c.src\tcode\tGamma\n",
          f + "/" + name + "!3-message.eml!1-body.txt\tcode\tDelta\n"})
      EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << r.out;
  for (const std::string& line :
       {f + "/box.mbox!1!1-body.txt\tcode\tBeta\n", f + "/box.mbox!1!3-message.eml!1-body.txt\tcode\tDelta\n",
        f + "/box.mbox!2!1-body.txt\tcode\tAlpha\n", f + "/report.docx\tcode\tGamma\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << r.out;
  EXPECT_NE(r.out.find(f + "/broken.docx\terror\tdamaged document: "), std::string::npos) << r.out;
  // Twelve entries: three each for the two single mails, four for the mbox, the docx (eleven code)
  // and the damaged docx as the one error.
  EXPECT_NE(r.out.find("\n12 files (code 11, error 1)"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  // Two jobs must give the same lines as one job.
  EXPECT_EQ(two.out.substr(0, two.out.find("\n\n")), r.out.substr(0, r.out.find("\n\n")));
  EXPECT_NE(json.out.find("{\"path\":\"" + f +
                          "/note.eml!1-body.txt\",\"answer\":\"code\",\"classes\":[\"Beta\"],"
                          "\"ocr\":false,\"bytes\":500,\"text_bytes\":500,"),
            std::string::npos)
      << json.out;
  // A document's own line counts the document's bytes, and its text's.
  EXPECT_NE(json.out.find("{\"path\":\"" + f +
                          "/report.docx\",\"answer\":\"code\",\"classes\":[\"Gamma\"],"
                          "\"ocr\":false,\"bytes\":" +
                          std::to_string(docx.size()) + ",\"text_bytes\":501,"),
            std::string::npos)
      << json.out;
  // The expansion stops at the member that crosses --max-expanded, which is named.
  EXPECT_EQ(bounded.out.substr(0, bounded.out.find("\n\n")),
            f + "/note.eml!1-body.txt\tcode\tBeta\n" + f +
                "/note.eml!2-src.zip!c.src\tskipped\texpands beyond 1000 bytes in all, refused");
}
#endif

TEST_F(HostProgramTest, JsonLinesCarryCountsAndTiming) {
  const Outcome r = run(exe() + " scan --json " + samples() + "/beta.txt " + samples() + "/tiny.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("{\"path\":\"" + samples() +
                       "/beta.txt\",\"answer\":\"code\",\"classes\":[\"Beta\"],\"ocr\":false,\"bytes\":500,"
                       "\"text_bytes\":500,\"ms\":"),
            std::string::npos)
      << r.out;
  // tiny.txt is three bytes ("hi\n"), so the summary counts 500 + 3 = 503 bytes.
  EXPECT_NE(r.out.find("\"answer\":\"set-aside\",\"classes\":[],\"ocr\":false,\"bytes\":3,"), std::string::npos);
  EXPECT_NE(r.out.find("{\"summary\":{\"files\":2,\"bytes\":503,"), std::string::npos) << r.out;
}

TEST_F(HostProgramTest, ParallelJobsGiveTheSameLinesInTheSameOrder) {
  auto lines = [](const std::string& out) { return out.substr(0, out.find("\n\n")); };
  const Outcome one = run(exe() + " scan --jobs 1 " + samples());
  const Outcome four = run(exe() + " scan --jobs 4 " + samples());
  // Only the per-file lines are compared, because the summary includes the elapsed time.
  EXPECT_EQ(lines(one.out), lines(four.out));
}

TEST_F(HostProgramTest, StandardInputAndParseOptions) {
  // "-" reads the text from standard input and reports it under that name.
  Outcome r = run("printf '%s' '" + codeOf('d') + "' | " + exe() + " scan -");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "-\tcode\tDelta");
  // With windows of 100 characters in mode 1 only the last window holds the d's.
  r = run("printf '%s' '" + std::string(400, 'x') + std::string(100, 'd') + "' | " + exe() +
          " scan --mode 1 --batch-len 100 -");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "-\tcode\tDelta");
}

TEST_F(HostProgramTest, ValuesThatCannotWorkAreRefused) {
  for (const std::string args :
       {"--batch-len 80", "--batch-len=0", "--samples 0", "--samples=-1", "--log-level loud", "-x", "--max-bytes 0"}) {
    // Each bad value must end with exit status 2 and a message that starts with "quorvel: ", with
    // nothing scanned.
    const Outcome r = run(exe() + " scan " + args + " " + samples() + "/beta.txt 2>&1");
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.out.find("quorvel: "), std::string::npos) << args << ": " << r.out;
    EXPECT_EQ(r.out.find("\tcode\t"), std::string::npos) << args << ": " << r.out;
  }
  // 81 is accepted where 80 is refused, and 1 is accepted where 0 is refused, which pins down both
  // lower limits.
  EXPECT_EQ(run(exe() + " scan --batch-len 81 --samples 1 --log-level error " + samples() + "/beta.txt").status, 0);
}

// A text whose windows answer Beta in its first half and Gamma in its second.
std::string twoHalves() {
  std::string text;
  // 300 groups of five bytes per half: 1500 bytes answering Beta, then 1500 answering Gamma.
  for (int i = 0; i < 300; ++i) text += "xxxxb";
  for (int i = 0; i < 300; ++i) text += "xxxxc";
  return text;
}

TEST_F(HostProgramTest, DrawnWindowsGiveEveryCopyOfATextTheSameAnswer) {
  const fs::path folder = *tree_ / "copies";
  // Sixteen identical files named copy10 to copy25, so name order matches number order and copy25
  // comes last.
  for (int i = 0; i < 16; ++i) write(folder / ("copy" + std::to_string(i + 10) + ".txt"), twoHalves());
  auto answers = [](const std::string& out) {
    std::vector<std::string> found;
    // Takes what follows ".txt\t" up to the end of the line, for example "code\tBeta".
    for (size_t at = 0; (at = out.find(".txt\t", at)) != std::string::npos; ++at)
      found.push_back(out.substr(at + 5, out.find('\n', at) - at - 5));
    return found;
  };
  // Mode 2 with one sample checks a single drawn window, so the answer depends on which window is
  // drawn.
  const std::string options = " scan --no-progress --mode 2 --samples 1 ";
  const std::vector<std::string> one = answers(run(exe() + options + folder.string()).out);
  const std::vector<std::string> two = answers(run(exe() + options + "--jobs 2 " + folder.string()).out);
  const std::vector<std::string> alone = answers(run(exe() + options + (folder / "copy25.txt").string()).out);
  ASSERT_EQ(one.size(), 16u);
  // Every copy, with one job or two and scanned on its own, must get the same answer, so the draw
  // depends on neither the file's name nor the order of the jobs.
  EXPECT_EQ(one, std::vector<std::string>(16, one.front()));
  EXPECT_EQ(two, one);
  EXPECT_EQ(alone, std::vector<std::string>{one.front()});
  fs::remove_all(folder);
}

TEST_F(HostProgramTest, CodeInTheMiddleOfATextIsSeenByDefault) {
  // 1,500 bytes: the library's own choice looks at the first and last 500 only, and answers dialog for
  // the whole text; the regions still find the code, and the answer is taken from them.
  const std::string text = std::string(600, 'x') + std::string(300, 'c') + std::string(600, 'x');
  const std::string input = "printf '%s' '" + text + "' | " + exe() + " scan --json";
  auto firstLine = [](const Outcome& r) { return r.out.substr(0, r.out.find('\n')); };
  const std::string whole = firstLine(run(input + " -"));
  const std::string chosen = firstLine(run(input + " --mode -1 -"));
  for (const std::string& line : {whole, chosen}) {
    EXPECT_EQ(line.rfind("{\"path\":\"-\",\"answer\":\"code\",\"classes\":[\"Gamma\"],", 0), 0u) << line;
    EXPECT_NE(line.find("\"regions\":[{\"start\":250,\"end\":1250,"), std::string::npos) << line;
  }
  // Only with --mode -1 is the answer marked as coming from the regions.
  EXPECT_EQ(whole.find("from_regions"), std::string::npos) << whole;
  EXPECT_NE(chosen.find("\"from_regions\":true"), std::string::npos) << chosen;
}

TEST_F(HostProgramTest, RegionsOfCodeAreReportedOnRequestAndInJson) {
  const fs::path text = *tree_ / "pasted.txt";
  // 5000 bytes with the code between 2000 and 3000; the region reported reaches from 1750 to 3250.
  write(text, std::string(2000, 'x') + std::string(1000, 'b') + std::string(2000, 'x'));
  const Outcome plain = run(exe() + " scan --no-progress --regions " + text.string());
  const Outcome json = run(exe() + " scan --json " + text.string());
  const Outcome without = run(exe() + " scan --no-progress " + text.string());
  fs::remove(text);
  const std::string t = text.string();
  // Plain output shows the region line only with --regions, while JSON always includes the
  // regions.
  EXPECT_EQ(plain.out.substr(0, plain.out.find("\n\n")), t + "\tcode\tBeta\n" + t + ":1750-3250\tBeta");
  EXPECT_NE(json.out.find("\"regions\":[{\"start\":1750,\"end\":3250,\"classes\":[\"Beta\"]}]}"), std::string::npos)
      << json.out;
  EXPECT_EQ(without.out.substr(0, without.out.find("\n\n")), t + "\tcode\tBeta");
  // Region lines are not counted as files in the summary.
  EXPECT_NE(plain.out.find("\n1 files (code 1)"), std::string::npos) << "region lines are not files";
}

TEST_F(HostProgramTest, UsageVersionAndBadArguments) {
  EXPECT_EQ(run(exe() + " --version").out, "quorvel 1.3.2310.18\n");
  const Outcome help = run(exe() + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: quorvel scan"), std::string::npos);
  // No paths, zero jobs, an unknown option and an unknown command each end with exit status 2.
  EXPECT_EQ(run(exe() + " scan 2>/dev/null").status, 2);
  EXPECT_EQ(run(exe() + " scan --jobs 0 x 2>/dev/null").status, 2);
  EXPECT_EQ(run(exe() + " scan --frobnicate x 2>/dev/null").status, 2);
  EXPECT_EQ(run(exe() + " destroy 2>/dev/null").status, 2);
}

TEST_F(HostProgramTest, WithoutTheOcrPlugInAnImageIsAnErrorNotABinaryFile) {
  // The plug-in is hidden by renaming it and put back before any check, so a failed expectation
  // cannot leave it away for later tests.
  const fs::path plugin = *tree_ / "lib/libPellory.so";
  const bool present = fs::is_symlink(plugin);
  if (present) fs::rename(plugin, plugin.string() + ".away");
  const fs::path image = fs::path(QUORVEL_TEST_FIXTURES) / "../../samples/listing.png";
  const Outcome r = run(exe() + " scan --no-progress " + image.string() + " 2>&1");
  if (present) fs::rename(plugin.string() + ".away", plugin);
  // Without the plug-in an image is an error (status 1) that names OCR as unavailable, not a
  // binary file that is skipped.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("listing.png\terror\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OCR unavailable"), std::string::npos) << r.out;
}

// The plug-in is asked for only when a file starts like an image: without it, texts alone scan
// without the warning that images cannot be read.
TEST_F(HostProgramTest, TextsAloneNeverLoadTheOcrPlugIn) {
  const fs::path plugin = *tree_ / "lib/libPellory.so";
  // The plug-in is hidden and put back as in the test above.
  const bool present = fs::is_symlink(plugin);
  if (present) fs::rename(plugin, plugin.string() + ".away");
  const std::string text = samples() + "/beta.txt";
  const fs::path image = fs::path(QUORVEL_TEST_FIXTURES) / "../../samples/listing.png";
  const Outcome texts = run(exe() + " scan --no-progress " + text + " 2>&1");
  const Outcome both = run(exe() + " scan --no-progress " + text + " " + image.string() + " 2>&1");
  if (present) fs::rename(plugin.string() + ".away", plugin);
  EXPECT_EQ(texts.status, 0) << texts.out;
  // The warning appears only once an image is among the inputs.
  EXPECT_EQ(texts.out.find("images cannot be read"), std::string::npos) << texts.out;
  EXPECT_NE(both.out.find("images cannot be read"), std::string::npos) << both.out;
}

TEST_F(HostProgramTest, MissingModelBundleIsFatalAndNamed) {
  // The model is moved away and put back before the checks; without it, loading fails with exit
  // status 3 and a message that names the model file.
  const fs::path model = *tree_ / "data/models/SCR/SCR.onnx";
  fs::rename(model, model.string() + ".away");
  const Outcome r = run(exe() + " scan " + samples() + " 2>&1");
  fs::rename(model.string() + ".away", model);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("quorvel: the model bundle could not be loaded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SCR.onnx"), std::string::npos) << r.out;
}

}  // namespace
