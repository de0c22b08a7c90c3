// Memory of one thread for runs of the network: the one-hot input and the scores, each wrapped once in
// a tensor of the runtime and reused from piece to piece, so that a piece costs no allocation.
#ifndef QUORVEL_PIECE_BUFFERS_H
#define QUORVEL_PIECE_BUFFERS_H

#ifndef ORT_API_MANUAL_INIT
#define ORT_API_MANUAL_INIT
#endif
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// Byte to alphabet column, -1 for a byte outside the alphabet.
using ColumnMap = std::array<int16_t, 256>;

// Writes the one-hot rows of `text` into `cells` (rows x columns floats, all zero where written):
// position i holds text[i % length], so a text shorter than `rows` is repeated; a byte outside the
// alphabet takes no row. The index of every cell set goes to `setCells` (room for `rows` entries).
// @return the number of cells set. Requires a non-empty text.
size_t encodeOneHot(const std::string& text, const ColumnMap& columnOf, size_t rows, size_t columns, float* cells,
                    uint32_t* setCells);

// The network's input: rows x columns floats and the tensor over them, made once. Each piece clears
// only the cells the previous one set.
class OneHotInput {
 public:
  // The tensor holding `text`, remade only when the shape differs from the last call's.
  Ort::Value& encode(const std::string& text, const ColumnMap& columnOf, const std::vector<int64_t>& shape);

 private:
  void reshape(const std::vector<int64_t>& shape);

  std::vector<int64_t> shape_;
  std::vector<float> cells_;
  std::vector<uint32_t> setCells_;
  size_t setCount_ = 0;
  Ort::Value tensor_{nullptr};
};

// Output memory the runtime writes the scores into, for an output whose shape the model fixes.
class ScoreOutput {
 public:
  // The tensor of this shape over memory owned here, remade only when the shape changes.
  Ort::Value& tensor(const std::vector<int64_t>& shape);
  const std::vector<float>& scores() const { return scores_; }

 private:
  std::vector<int64_t> shape_;
  std::vector<float> scores_;
  Ort::Value tensor_{nullptr};
};

struct PieceBuffers {
  OneHotInput input;
  ScoreOutput output;

  // The calling thread's buffers; concurrent parses never share them.
  static PieceBuffers& ofThisThread();
};

}  // namespace quorvel

#endif
