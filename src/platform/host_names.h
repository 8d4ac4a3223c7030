#pragma once
// The names by which this machine is reached on the local network.
#include <string>
#include <vector>

namespace ql {

// This machine's own names in lower case, without duplicates: the host name bare,
// with ".local" (multicast DNS), and fully qualified as the resolver knows it.
// Empty when the system names none. Asks the resolver, so call it once, at start.
std::vector<std::string> machine_host_names();

}  // namespace ql
