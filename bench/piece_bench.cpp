// One piece through the recognizer, split into the network's own cost and the fixed cost around it.
//
// BM_PieceFixedCost runs SCRNet::SCRParse on the floor model (tests/fixtures/floor_model.onnx, which
// only copies 52 input cells to its 52 scores), so its time is encoding, tensors, the runtime's Run overhead and the
// outputs. BM_PieceShippedModel runs the same call on the shipped bundle; BM_NetworkAlone runs only the
// shipped session on an input and output made once. BM_SessionOptions times the shipped network under
// the session options the recognizer could choose.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Quorvel.h"
#include "SCRNet.h"

namespace fs = std::filesystem;

extern SCRNet* g_coderec;

namespace {

constexpr int64_t kRows = 510, kColumns = 96;
constexpr int kFloorClasses = 52;  // the floor model's scores, as many as the shipped bundle's classes

// Pieces of cleaned C-like text, of different lengths, as the driver hands them on.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = [] {
    const std::string code =
        "static int count_items(const char *list, int n) { int total = 0; for (int i = 0; i < n; ++i) { "
        "if (list[i] == ',') total++; } return total; /* number of separators */ } ";
    std::string text;
    while (text.size() < 4000) text += code;
    std::vector<std::string> cut;
    for (size_t length : {500, 500, 320, 500, 180, 500, 500, 450}) cut.push_back(text.substr(cut.size() * 37, length));
    return cut;
  }();
  return all;
}

void initRuntimeApi() {
  if (Ort::Global<void>::api_ == nullptr) Ort::InitApi(OrtGetApiBase()->GetApi(9));
}

// A recognizer loaded from a data folder holding models/SCR, the working directory restored after.
std::unique_ptr<SCRNet> loadFrom(const fs::path& dataDir) {
  const fs::path before = fs::current_path();
  fs::current_path(dataDir);
  auto net = std::make_unique<SCRNet>();
  const bool loaded = net->initModel(net->m_modelPath, net->m_classPath);
  fs::current_path(before);
  return loaded ? std::move(net) : nullptr;
}

SCRNet* floorNet() {
  static std::unique_ptr<SCRNet> net = [] {
    setenv("VESKLOG_LEVEL", "warn", 0);
    const fs::path dir = fs::temp_directory_path() / "quorvel-piece-bench";
    fs::create_directories(dir / "models/SCR");
    fs::copy_file(fs::path(QUORVEL_TEST_FIXTURES) / "floor_model.onnx", dir / "models/SCR/SCR.onnx",
                  fs::copy_options::overwrite_existing);
    FILE* f = fopen((dir / "models/SCR/code.txt").c_str(), "w");
    for (int k = 0; f != nullptr && k < kFloorClasses; ++k) fprintf(f, "Class%d\n", k);
    if (f) fclose(f);
    return loadFrom(dir);
  }();
  return net.get();
}

const fs::path& shippedModel() {
  static const fs::path path = fs::path(QUORVEL_SOURCE_DIR) / "data/models/SCR/SCR.onnx";
  return path;
}

SCRNet* shippedNet() {
  static std::unique_ptr<SCRNet> net = [] {
    setenv("VESKLOG_LEVEL", "warn", 0);
    return fs::exists(shippedModel()) ? loadFrom(fs::path(QUORVEL_SOURCE_DIR) / "data") : nullptr;
  }();
  return net.get();
}

void parsePieces(benchmark::State& state, SCRNet* net) {
  std::vector<float> scores;
  size_t next = 0;
  for (auto _ : state) {
    scores.clear();
    net->SCRParse(pieces()[next++ % pieces().size()], &scores);
    benchmark::DoNotOptimize(scores.data());
  }
}

void BM_PieceFixedCost(benchmark::State& state) {
  SCRNet* net = floorNet();
  if (net == nullptr) return state.SkipWithError("floor model did not load");
  parsePieces(state, net);
}
BENCHMARK(BM_PieceFixedCost)->Unit(benchmark::kMicrosecond);

void BM_PieceShippedModel(benchmark::State& state) {
  SCRNet* net = shippedNet();
  if (net == nullptr) return state.SkipWithError("no model bundle built in data/models/SCR");
  parsePieces(state, net);
}
BENCHMARK(BM_PieceShippedModel)->Unit(benchmark::kMicrosecond);

// The whole parse of a clean 10,000-byte line in mode 0 (39 windows of 500 bytes every 250) on the
// floor model: cleaning, batching, the driver's sums, softmax and log lines, and the fixed cost of each
// piece. The counter gives the time per window.
void BM_ParseFixedCostPerWindow(benchmark::State& state) {
  SCRNet* net = floorNet();
  if (net == nullptr) return state.SkipWithError("floor model did not load");
  std::string text;
  while (text.size() < 10000) text += pieces()[0];
  text.resize(10000);
  constexpr double kWindows = (10000 - 500) / 250 + 1;
  SCRNet* const installed = g_coderec;
  g_coderec = net;
  std::string result;
  for (auto _ : state) {
    QuorvelParse(text, 0, result, -1, -1);
    benchmark::DoNotOptimize(result.data());
  }
  g_coderec = installed;
  state.counters["per_window"] =
      benchmark::Counter(kWindows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseFixedCostPerWindow)->Unit(benchmark::kMicrosecond);

// Runs a session again and again on one input and output made beforehand: the network's own cost.
void runBound(benchmark::State& state, Ort::Session& session) {
  initRuntimeApi();  // the library's table is its own: its inline functions are hidden
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<float> input(static_cast<size_t>(kRows * kColumns), 0.0f);
  for (int64_t r = 0; r < kRows; ++r) input[static_cast<size_t>(r * kColumns + r % 90)] = 1.0f;
  const int64_t inputShape[] = {1, kRows, kColumns};
  Ort::Value in = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), inputShape, 3);
  std::vector<int64_t> outputShape = session.GetOutputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
  for (int64_t& d : outputShape) d = d < 0 ? 1 : d;
  size_t outputCount = 1;
  for (int64_t d : outputShape) outputCount *= static_cast<size_t>(d);
  std::vector<float> output(outputCount);
  Ort::Value out =
      Ort::Value::CreateTensor<float>(memory, output.data(), output.size(), outputShape.data(), outputShape.size());
  const char* inputName = "feature4";
  const char* outputName = "de_pred";
  for (auto _ : state) {
    session.Run(Ort::RunOptions{nullptr}, &inputName, &in, 1, &outputName, &out, 1);
    benchmark::DoNotOptimize(output.data());
  }
}

void BM_NetworkAlone(benchmark::State& state) {
  SCRNet* net = shippedNet();
  if (net == nullptr) return state.SkipWithError("no model bundle built in data/models/SCR");
  runBound(state, *net->m_session);
}
BENCHMARK(BM_NetworkAlone)->Unit(benchmark::kMicrosecond);

// Arguments: graph optimisation level (1 basic, 2 extended, 99 all), memory pattern (0 off, 1 on),
// pre-packed weights (0 off, 1 on), denormal numbers flushed to zero (0 no, 1 yes).
void BM_SessionOptions(benchmark::State& state) {
  if (!fs::exists(shippedModel())) return state.SkipWithError("no model bundle built in data/models/SCR");
  initRuntimeApi();
  static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "piece_bench");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  options.SetGraphOptimizationLevel(static_cast<GraphOptimizationLevel>(state.range(0)));
  if (state.range(1) == 0) options.DisableMemPattern();
  if (state.range(2) == 0) options.AddConfigEntry("session.disable_prepacking", "1");
  if (state.range(3) == 1) options.AddConfigEntry("session.set_denormal_as_zero", "1");
  Ort::Session session(env, shippedModel().c_str(), options);
  runBound(state, session);
}
BENCHMARK(BM_SessionOptions)
    ->ArgsProduct({{1, 2, 99}, {0, 1}, {0, 1}, {0}})
    ->Args({2, 1, 1, 1})
    ->ArgNames({"level", "mempattern", "prepack", "denormal_zero"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
