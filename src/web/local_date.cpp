#include "web/local_date.h"

#include <ctime>

namespace ql::web {

std::optional<double> local_midnight(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;  // let the zone rules decide whether summer time applies
  std::time_t t = std::mktime(&tm);
  // -1 is also 23:59:59 on the last day of 1969, never a midnight.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<double>(t);
}

}  // namespace ql::web
