// Per-thread input and output memory of the network, reused from piece to piece.
#include "PieceBuffers.h"

#include <algorithm>

namespace quorvel {
namespace {

// Multiplies the dimensions together, so a shape of {1, 510, 96} gives 48960 and an empty shape
// gives 1; a negative (dynamic) dimension counts as zero and makes the whole count zero.
size_t elementCount(const std::vector<int64_t>& shape) {
  size_t count = 1;
  for (int64_t d : shape) count *= static_cast<size_t>(std::max<int64_t>(d, 0));
  return count;
}

// One CPU memory description for the whole process, made on first use and shared by every tensor
// built over this file's buffers.
const Ort::MemoryInfo& cpuMemory() {
  static const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return memory;
}

}  // namespace

size_t encodeOneHot(const std::string& text, const ColumnMap& columnOf, size_t rows, size_t columns, float* cells,
                    uint32_t* setCells) {
  const size_t length = text.size();
  size_t row = 0;
  // `i` counts input positions and `row` counts rows written, so a skipped byte still uses up a
  // position: for text "ab" with 'b' outside the alphabet and 4 rows, positions hold a, b, a, b,
  // rows 0 and 1 get 'a', and 2 is returned.
  for (size_t i = 0, at = 0; i < rows; ++i) {
    const int column = columnOf[static_cast<unsigned char>(text[at])];
    if (++at == length) at = 0;
    if (column < 0) continue;
    // Row-major index: with 96 columns, row 2 and column 5 give cell 197.
    const size_t cell = row++ * columns + static_cast<size_t>(column);
    cells[cell] = 1.0f;
    setCells[row - 1] = static_cast<uint32_t>(cell);
  }
  return row;
}

// The only place cells_ is resized, and the tensor is remade right after, so the tensor never
// points at freed memory; setCells_ gets one entry per row (shape[1]), or none for a shape shorter
// than two.
void OneHotInput::reshape(const std::vector<int64_t>& shape) {
  shape_ = shape;
  cells_.assign(elementCount(shape), 0.0f);
  setCells_.assign(shape.size() > 1 ? static_cast<size_t>(shape[1]) : 0, 0);
  setCount_ = 0;
  tensor_ = Ort::Value::CreateTensor<float>(cpuMemory(), cells_.data(), cells_.size(), shape_.data(), shape_.size());
}

Ort::Value& OneHotInput::encode(const std::string& text, const ColumnMap& columnOf, const std::vector<int64_t>& shape) {
  if (shape != shape_) reshape(shape);
  // Only the cells that the previous piece set are cleared, so one piece costs work in proportion
  // to its rows rather than rows times columns; after a reshape setCount_ is zero and every cell
  // is already zero.
  for (size_t i = 0; i < setCount_; ++i) cells_[setCells_[i]] = 0.0f;
  const size_t columns = shape.size() > 2 ? static_cast<size_t>(shape[2]) : 0;
  setCount_ = encodeOneHot(text, columnOf, setCells_.size(), columns, cells_.data(), setCells_.data());
  return tensor_;
}

Ort::Value& ScoreOutput::tensor(const std::vector<int64_t>& shape) {
  // The `!tensor_` test covers the first call, where the shape may still equal the empty default.
  if (shape != shape_ || !tensor_) {
    shape_ = shape;
    scores_.assign(elementCount(shape), 0.0f);
    tensor_ =
        Ort::Value::CreateTensor<float>(cpuMemory(), scores_.data(), scores_.size(), shape_.data(), shape_.size());
  }
  return tensor_;
}

PieceBuffers& PieceBuffers::ofThisThread() {
  // Each thread builds its own buffers on its first call and keeps them until it exits.
  thread_local PieceBuffers buffers;
  return buffers;
}

}  // namespace quorvel
