#pragma once
// Local-time conversion of calendar dates, behind one call so that the request
// code reads as the domain.
#include <optional>

namespace ql::web {

// Seconds since the epoch of local midnight at the start of the date, or nothing
// when the local-time conversion cannot represent it.
std::optional<double> local_midnight(int year, int month, int day);

}  // namespace ql::web
