#pragma once

namespace ql::web {

// Rounds to `places` decimal places, a tie going to the even last digit, judged on
// the exact binary value of x (0.125 -> 0.12, 0.375 -> 0.38); the nearest double
// to that decimal is returned. Infinities and NaN come back unchanged.
double round_half_even(double x, int places);

}  // namespace ql::web
