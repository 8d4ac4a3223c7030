#include "web/decimal_round.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ql::web {
namespace {

// Decimal digits of mantissa * 5^power: a double m * 2^-k equals m * 5^k / 10^k exactly.
std::string digits_of(uint64_t mantissa, int power) {
  std::vector<uint32_t> limbs;  // base 10^9, least significant first
  for (; mantissa > 0; mantissa /= 1000000000) limbs.push_back(static_cast<uint32_t>(mantissa % 1000000000));
  for (int i = 0; i < power; ++i) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      uint64_t product = uint64_t{limb} * 5 + carry;
      limb = static_cast<uint32_t>(product % 1000000000);
      carry = product / 1000000000;
    }
    if (carry > 0) limbs.push_back(static_cast<uint32_t>(carry));
  }
  std::string digits = limbs.empty() ? "0" : std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    digits += std::string(9 - part.size(), '0') + part;
  }
  return digits;
}

bool round_up(const std::string& kept, const std::string& dropped) {
  if (dropped.empty() || dropped[0] < '5') return false;
  if (dropped[0] > '5' || dropped.find_first_not_of('0', 1) != std::string::npos) return true;
  return (kept.back() - '0') % 2 == 1;  // an exact tie: to the even digit
}

// Adds one to the last digit of a digit string.
void increment(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

double round_half_even(double x, int places) {
  if (!std::isfinite(x) || x == 0) return x;
  int exponent = 0;
  double fraction = std::frexp(std::fabs(x), &exponent);
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  int power = 53 - exponent;      // |x| = mantissa * 2^-power
  if (power <= places) return x;  // already holds at most `places` decimals
  std::string digits = digits_of(mantissa, power);
  if (digits.size() <= static_cast<size_t>(power)) digits.insert(0, power + 1 - digits.size(), '0');
  size_t keep = digits.size() - static_cast<size_t>(power - places);
  std::string kept = digits.substr(0, keep);
  if (round_up(kept, digits.substr(keep))) increment(kept);
  if (kept.size() <= static_cast<size_t>(places)) kept.insert(0, places + 1 - kept.size(), '0');
  std::string text = kept.substr(0, kept.size() - places) + "." + kept.substr(kept.size() - places);
  double rounded = std::strtod(text.c_str(), nullptr);
  return x < 0 ? -rounded : rounded;
}

}  // namespace ql::web
