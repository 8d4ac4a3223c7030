#pragma once
// Which Host a request may name. A page of another site can point its own name at
// this machine's address (DNS rebinding) and read the library through a visitor's
// browser; the browser still sends that foreign name, so naming this machine is
// what a request must do.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/thread_safety.h"

namespace ql::web {

class HostAllowList {
 public:
  // IP literals and localhost only.
  HostAllowList() = default;
  // `configured`: ALLOWED_HOSTS (lower case, "*" for every name); `machine_names`:
  // this machine's own names (platform/host_names).
  HostAllowList(const std::vector<std::string>& configured, const std::vector<std::string>& machine_names);

  // `host` is a Host field's value: a name, an IPv4 literal or a bracketed IPv6
  // literal, each with an optional port. Letter case does not matter.
  bool allows(std::string_view host) const;

 private:
  bool every_name_ = false;
  std::vector<std::string> names_;
};

// The name of a Host field's value, in lower case and without its port, as the
// refusal names it; cut to the longest DNS name.
std::string host_name_of(std::string_view host);

// The names already reported as refused, so that each is reported once. The memory
// is bounded: when full it starts over, and a name may then be reported again.
class RefusedHosts {
 public:
  // True the first time `name` is refused.
  bool first_refusal(const std::string& name) EXCLUDES(mutex_);

 private:
  // Far more names than a home network has; a client making up names only costs repeats.
  static constexpr std::size_t kRemembered = 1024;
  Mutex mutex_;
  std::unordered_set<std::string> reported_ GUARDED_BY(mutex_);
};

}  // namespace ql::web
