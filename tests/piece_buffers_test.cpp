// Runs of the network from each thread's reused input and output: every piece must score as it would
// from fresh memory, whatever piece came before it on the thread and whatever other threads run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "SCRNet.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr size_t kPositions = 510;

// What the count model gives: 0.1 for each encoded position (the text repeated up to 510 bytes)
// holding a, b, c or d.
std::vector<float> countScores(const std::string& text) {
  std::vector<float> scores(4, 0.0f);
  for (size_t i = 0; i < kPositions; ++i) {
    const char c = text[i % text.size()];
    if (c >= 'a' && c <= 'd') scores[static_cast<size_t>(c - 'a')] += 0.1f;
  }
  return scores;
}

// Pieces whose one-hot cells differ in number and place: long and short, repeated, cut at 510, and
// with bytes outside the alphabet that leave rows empty.
std::vector<std::string> mixedPieces() {
  return {piece(0, 0, 0, 60),
          "abc" + std::string(300, '\t'),
          std::string(500, 'x') + std::string(100, 'a'),
          "d",
          std::string(200, '\t') + "b",
          piece(7, 0, 3, 0, 120),
          piece(20, 20, 20, 20)};
}

std::unique_ptr<SCRNet> loadNet(const std::string& dataDir, const char* fixture) {
  layOutModel(dataDir, fixture, kCountClasses);
  ScopedCwd cwd(dataDir);
  auto net = std::make_unique<SCRNet>();
  if (!net->initModel(net->m_modelPath, net->m_classPath)) return nullptr;
  return net;
}

std::vector<float> scoresOf(SCRNet& net, const std::string& text) {
  std::vector<float> scores;
  if (!net.SCRParse(text, &scores)) ADD_FAILURE() << "no scores for a piece of " << text.size() << " bytes";
  return scores;
}

// Scores from a thread that never ran the network before.
std::vector<float> scoresOnFreshThread(SCRNet& net, const std::string& text) {
  std::vector<float> scores;
  std::thread([&] { scores = scoresOf(net, text); }).join();
  return scores;
}

void expectScores(const std::vector<float>& got, const std::vector<float>& want, const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-4) << label << ", class " << k;
}

class PieceBuffersTest : public ::testing::TestWithParam<const char*> {
 protected:
  TempDir root_;
};

TEST_P(PieceBuffersTest, ReusedBuffersScoreEveryPieceAsFreshOnesDo) {
  std::unique_ptr<SCRNet> net = loadNet(root_.path(), GetParam());
  ASSERT_NE(net, nullptr);
  std::vector<std::string> pieces = mixedPieces();
  for (int pass = 0; pass < 2; ++pass) {  // forwards, then backwards: each piece follows others
    for (size_t i = 0; i < pieces.size(); ++i) {
      const std::string label = "pass " + std::to_string(pass) + ", piece " + std::to_string(i);
      const std::vector<float> reused = scoresOf(*net, pieces[i]);
      expectScores(reused, countScores(pieces[i]), label);
      EXPECT_EQ(reused, scoresOnFreshThread(*net, pieces[i])) << label;
    }
    std::reverse(pieces.begin(), pieces.end());
  }
}

// Two recognizers on one thread share its buffers; each must still see only its own piece.
TEST_P(PieceBuffersTest, TwoRecognizersOnOneThread) {
  TempDir other;
  std::unique_ptr<SCRNet> first = loadNet(root_.path(), GetParam());
  std::unique_ptr<SCRNet> second = loadNet(other.path(), "count_model.onnx");
  ASSERT_TRUE(first && second);
  const std::vector<std::string> pieces = mixedPieces();
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCRNet& net = i % 2 ? *first : *second;
    expectScores(scoresOf(net, pieces[i]), countScores(pieces[i]), "piece " + std::to_string(i));
  }
}

TEST_P(PieceBuffersTest, ConcurrentPiecesKeepToTheirOwnThreadsMemory) {
  std::unique_ptr<SCRNet> net = loadNet(root_.path(), GetParam());
  ASSERT_NE(net, nullptr);
  const std::vector<std::string> pieces = mixedPieces();
  constexpr int kThreads = 4, kRounds = 30;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (size_t i = 0; i < pieces.size(); ++i) {
          const std::string& text = pieces[(i * (t + 1) + round) % pieces.size()];
          std::vector<float> scores;
          const std::vector<float> want = countScores(text);
          bool same = net->SCRParse(text, &scores) && scores.size() == want.size();
          for (size_t k = 0; same && k < want.size(); ++k) same = std::abs(scores[k] - want[k]) < 1e-4f;
          mismatches[t] += !same;
        }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// count_model fixes its output shape, so runs write into the thread's memory; open_model leaves the
// size of its output unnamed, so the runtime allocates it.
INSTANTIATE_TEST_SUITE_P(OutputShapes, PieceBuffersTest, ::testing::Values("count_model.onnx", "open_model.onnx"));

}  // namespace
