// Score post-processing: probabilities, ranking, and the decision the driver answers with.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>

#include "QuorvelDetail.h"

namespace {

// The driver's decision thresholds.
constexpr double kConfidence = 0.4;  // top probability below this: fallback class
constexpr double kCloseness = 0.1;   // a further class is listed when this close to the last listed
constexpr size_t kAnswerPlaces = 3;  // at most this many classes are answered
constexpr float kPercentScale = 100.0f;

}  // namespace

std::vector<float> softmax(std::vector<float> scores) {
  std::vector<float> probabilities;
  if (scores.empty()) return probabilities;
  float largest = scores[0];
  for (float v : scores)
    if (v > largest) largest = v;
  float sum = 0.0f;
  for (float v : scores)
    sum = static_cast<float>(static_cast<double>(sum) + std::exp(static_cast<double>(v - largest)));
  probabilities.reserve(scores.size());
  for (float v : scores)
    probabilities.push_back(static_cast<float>(std::exp(static_cast<double>(v - largest)) / static_cast<double>(sum)));
  return probabilities;
}

template <typename T>
std::vector<size_t> sort_indexes(const std::vector<T>& values) {
  std::vector<size_t> positions(values.size());
  std::iota(positions.begin(), positions.end(), 0);
  // NaN ranks as the lowest value, so the comparison stays a strict weak order for std::sort.
  auto key = [&](size_t i) { return std::isnan(values[i]) ? -INFINITY : values[i]; };
  std::sort(positions.begin(), positions.end(), [&](size_t a, size_t b) { return key(a) > key(b); });
  return positions;
}

template QUORVEL_API std::vector<size_t> sort_indexes<float>(const std::vector<float>& values);

void SetHighestNToOne(std::vector<float>& values, int n) {
  const std::vector<size_t> ranking = sort_indexes(values);
  for (size_t place = 0; place < ranking.size(); ++place)
    values[ranking[place]] = static_cast<long long>(place) < n ? 1.0f : 0.0f;
}

namespace {

// value * 10^6 rounded to the nearest integer, ties to even, as printf rounds: exact for a finite float
// of magnitude below 2^31, whose mantissa times 10^6 fits 64 bits. @return false for other values.
bool microUnits(float value, uint64_t* units) {
  int exponent = 0;
  const float fraction = std::frexp(std::fabs(value), &exponent);  // |value| = fraction * 2^exponent
  if (!std::isfinite(value) || exponent > 31) return false;
  const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 24));  // exact: 24 bits
  uint64_t scaled = mantissa * 1000000u;                                      // |value| * 10^6 * 2^(24-exponent)
  const int shift = 24 - exponent;
  if (shift <= 0) {
    *units = scaled << -shift;
    return true;
  }
  if (shift >= 64) {  // below 2^-40: far under half a unit
    *units = 0;
    return true;
  }
  const uint64_t remainder = scaled & ((uint64_t{1} << shift) - 1), half = uint64_t{1} << (shift - 1);
  scaled >>= shift;
  if (remainder > half || (remainder == half && (scaled & 1u) != 0)) ++scaled;
  *units = scaled;
  return true;
}

}  // namespace

// Formats as "%f" would; the scores of every window go through here, so the common case avoids printf.
std::string float2string(float value) {
  uint64_t units = 0;
  if (!microUnits(value, &units)) {
    char buffer[58];  // room for any float in "%f"
    snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
  }
  char digits[32];
  char* end = digits + sizeof digits;
  char* p = end;
  for (int place = 0; place < 6; ++place, units /= 10) *--p = static_cast<char>('0' + units % 10);
  *--p = '.';
  do *--p = static_cast<char>('0' + units % 10);
  while ((units /= 10) != 0);
  if (std::signbit(value)) *--p = '-';
  return std::string(p, end);
}

namespace quorvel {
namespace {

std::string detailEntry(const std::string& name, float probability) {
  return name + ": " + float2string(probability * kPercentScale) + "%; ";
}

}  // namespace

std::string detailText(const std::vector<float>& probabilities, const std::vector<size_t>& ranking,
                       const std::vector<std::string>& names, size_t entries) {
  std::string detail;
  for (size_t place = 0; place < std::min(entries, ranking.size()); ++place)
    detail += detailEntry(names[ranking[place]], probabilities[ranking[place]]);
  return detail;
}

Decision decide(const std::vector<float>& probabilities, const std::vector<size_t>& ranking,
                const std::vector<std::string>& names) {
  Decision decision;
  const float top = probabilities[ranking[0]];
  if (static_cast<double>(top) < kConfidence) {
    decision.lowConfidence = true;
    decision.result = names.back();
    decision.detail = detailText(probabilities, ranking, names, 1);
    return decision;
  }
  float reference = top;
  for (size_t place = 0; place < std::min(kAnswerPlaces, ranking.size()); ++place) {
    const size_t cls = ranking[place];
    const float difference = std::fabs(probabilities[cls] - reference);
    if (place > 0 && !(static_cast<double>(difference) < kCloseness)) continue;
    decision.detail += detailEntry(names[cls], probabilities[cls]);
    decision.result += names[cls] + "; ";
    reference = probabilities[cls];
  }
  return decision;
}

}  // namespace quorvel
