// A content-type model beside ours: labels every file of a folder with a peer's ONNX model, through the
// same ONNX Runtime on one thread, one file per run, as `quorvel scan` takes files one at a time.
//
// Usage: peer_scan <model folder> <folder>. The model folder holds model.onnx and config.min.json; the
// model's input is int32 [N, beg_size + end_size] of byte values, 256 padding: the beginning feature
// (the first block_size bytes, leading whitespace stripped, of which the first beg_size, padded after)
// then the end feature (the last block_size bytes, trailing whitespace stripped, of which the last
// end_size, padded before); a file of block_size bytes or less is stripped at both ends first. Files
// shorter than min_file_size_for_dl after stripping are not given to the model. Prints one line:
// files, bytes, files given to the model, and seconds spent from the first file read to the last label.
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct PeerConfig {
  size_t begSize = 0, endSize = 0, blockSize = 0, minSize = 0;
  int32_t padding = 256;
};

// The integer after "key": in a flat JSON text; `fallback` when absent.
long jsonInteger(const std::string& json, const std::string& key, long fallback) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return fallback;
  return std::strtol(json.c_str() + at + key.size() + 3, nullptr, 10);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PeerConfig readConfig(const fs::path& file) {
  const std::string json = readFile(file);
  PeerConfig c;
  c.begSize = static_cast<size_t>(jsonInteger(json, "beg_size", 1024));
  c.endSize = static_cast<size_t>(jsonInteger(json, "end_size", 1024));
  c.blockSize = static_cast<size_t>(jsonInteger(json, "block_size", 4096));
  c.minSize = static_cast<size_t>(jsonInteger(json, "min_file_size_for_dl", 8));
  c.padding = static_cast<int32_t>(jsonInteger(json, "padding_token", 256));
  return c;
}

// Python's bytes.strip() whitespace.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string stripLeft(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && isBlank(s[b])) ++b;
  return s.substr(b);
}

std::string stripRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && isBlank(s[e - 1])) --e;
  return s.substr(0, e);
}

// The first and last block of a file: what the peer reads of it. Small files are read whole.
std::string readEnds(const fs::path& path, size_t block, size_t size, std::string* tail) {
  std::ifstream in(path, std::ios::binary);
  std::string head(std::min(size, block), '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  tail->assign(std::min(size, block), '\0');
  in.seekg(static_cast<std::streamoff>(size - tail->size()));
  in.read(&(*tail)[0], static_cast<std::streamsize>(tail->size()));
  return head;
}

// Features of one file, or false when it is too short for the model.
bool features(const fs::path& path, const PeerConfig& c, std::vector<int32_t>* out) {
  const size_t size = fs::file_size(path);
  std::string tail;
  std::string head = readEnds(path, c.blockSize, size, &tail);
  if (size <= c.blockSize) head = tail = stripRight(stripLeft(head));
  head = stripLeft(head);
  tail = stripRight(tail);
  if (std::max(head.size(), tail.size()) < c.minSize) return false;
  out->assign(c.begSize + c.endSize, c.padding);
  for (size_t i = 0; i < std::min(c.begSize, head.size()); ++i) (*out)[i] = static_cast<unsigned char>(head[i]);
  const size_t n = std::min(c.endSize, tail.size());
  for (size_t i = 0; i < n; ++i)
    (*out)[c.begSize + c.endSize - n + i] = static_cast<unsigned char>(tail[tail.size() - n + i]);
  return true;
}

std::vector<fs::path> filesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: peer_scan <model folder> <folder>\n");
    return 2;
  }
  const fs::path modelDir = argv[1];
  const PeerConfig config = readConfig(modelDir / "config.min.json");
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "peer_scan");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  Ort::Session session(env, (modelDir / "model.onnx").c_str(), options);
  Ort::AllocatorWithDefaultOptions allocator;
  const std::string inputName = session.GetInputNameAllocated(0, allocator).get();
  const std::string outputName = session.GetOutputNameAllocated(0, allocator).get();
  const char* inputNames[] = {inputName.c_str()};
  const char* outputNames[] = {outputName.c_str()};
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

  const auto start = std::chrono::steady_clock::now();
  size_t files = 0, bytes = 0, modelled = 0;
  std::vector<int32_t> input;
  for (const fs::path& path : filesUnder(argv[2])) {
    ++files;
    bytes += fs::file_size(path);
    if (!features(path, config, &input)) continue;
    const int64_t shape[] = {1, static_cast<int64_t>(input.size())};
    Ort::Value tensor = Ort::Value::CreateTensor<int32_t>(memory, input.data(), input.size(), shape, 2);
    std::vector<Ort::Value> out = session.Run(Ort::RunOptions{nullptr}, inputNames, &tensor, 1, outputNames, 1);
    const float* p = out[0].GetTensorData<float>();
    const size_t labels = out[0].GetTensorTypeAndShapeInfo().GetElementCount();
    modelled += std::max_element(p, p + labels) != p + labels;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%zu %zu %zu %.4f\n", files, bytes, modelled, seconds);
  return 0;
}
