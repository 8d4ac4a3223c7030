/*
 * Builds the machine's list of names in a fixed order, each candidate passing one filter that
 * lowers its case and drops empties and repeats.
 */
#include "platform/host_names.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "util/text.h"

namespace ql {

namespace {

void add_name(std::vector<std::string>& names, std::string_view name) {
  if (name.empty()) return;
  std::string lower = ascii_lower(name);
  if (std::find(names.begin(), names.end(), lower) == names.end()) names.push_back(std::move(lower));
}

// The canonical name the resolver gives for `host` (/etc/hosts first, usually);
// empty when it has none.
std::string fully_qualified(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  // Copied before freeaddrinfo() releases the list that holds the name.
  std::string canonical = found->ai_canonname ? found->ai_canonname : "";
  ::freeaddrinfo(found);
  return canonical;
}

}  // namespace

std::vector<std::string> machine_host_names() {
  // gethostname() may leave a cut name unterminated; the zeroed spare byte ends it.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  std::string host(buffer);
  // Without a dot, find() gives npos and the whole name stays: "box.lan" yields "box",
  // "box.local", "box.lan".
  std::string bare = host.substr(0, host.find('.'));
  std::vector<std::string> names;
  add_name(names, bare);
  if (!bare.empty()) add_name(names, bare + ".local");
  add_name(names, host);
  add_name(names, fully_qualified(host));
  return names;
}

}  // namespace ql
