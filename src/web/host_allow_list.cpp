/*
 * Decides whether a Host value names this machine, and remembers which refused names were already
 * reported. Both allows and host_name_of go through split_host, so a refusal shows the name in the
 * form that was compared. Configured and machine names are matched whole, so an entry does not
 * cover its subdomains.
 */
#include "web/host_allow_list.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "util/text.h"

namespace ql::web {

namespace {

// The longest name DNS can carry.
constexpr std::size_t kMaxHostName = 253;

// Validity is kept apart from the name so that a malformed host can still be shown in a refusal.
struct HostParts {
  std::string name;  // lower case, without a final dot; the literal for addresses
  bool ip_literal = false;
  bool valid = true;
};

// An empty port counts, so "nas:" is accepted like "nas".
bool is_port(std::string_view text) { return text.empty() || all_digits(text); }

HostParts split_host(std::string_view host) {
  HostParts parts;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return {ascii_lower(host), false, false};
    std::string literal(host.substr(1, close - 1));
    std::string_view rest = host.substr(close + 1);
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(literal, ec);
    // The brackets stay in the name: [::1]:8080 gives [::1], with :8080 left over for the port
    // check.
    parts.name = ascii_lower(host.substr(0, close + 1));
    parts.ip_literal = !ec;
    parts.valid = !ec && (rest.empty() || (rest.starts_with(':') && is_port(rest.substr(1))));
    return parts;
  }
  size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (colon != std::string_view::npos && !is_port(host.substr(colon + 1))) parts.valid = false;
  parts.name = ascii_lower(name);
  boost::system::error_code ec;
  boost::asio::ip::make_address_v4(parts.name, ec);
  parts.ip_literal = !ec;
  // NAS.local.:8080 ends up as nas.local; the size test keeps a lone dot from becoming an empty
  // name.
  if (parts.name.size() > 1 && parts.name.back() == '.') parts.name.pop_back();
  return parts;
}

// The dot in the suffix lets app.localhost pass but not notlocalhost.
bool is_localhost(std::string_view name) { return name == "localhost" || name.ends_with(".localhost"); }

}  // namespace

HostAllowList::HostAllowList(const std::vector<std::string>& configured,
                             const std::vector<std::string>& machine_names) {
  for (const std::string& name : configured) {
    if (name == "*") every_name_ = true;
    names_.push_back(ascii_lower(name));
  }
  for (const std::string& name : machine_names) names_.push_back(ascii_lower(name));
}

bool HostAllowList::allows(std::string_view host) const {
  HostParts parts = split_host(trim_view(host));
  // Tested before the wildcard, so a malformed or empty host is refused even when every name is
  // allowed.
  if (!parts.valid || parts.name.empty()) return false;
  if (parts.ip_literal || is_localhost(parts.name) || every_name_) return true;
  return std::find(names_.begin(), names_.end(), parts.name) != names_.end();
}

std::string host_name_of(std::string_view host) {
  std::string name = split_host(trim_view(host)).name;
  if (name.size() > kMaxHostName) name.resize(kMaxHostName);
  return name;
}

bool RefusedHosts::first_refusal(const std::string& name) {
  MutexLock lock(mutex_);
  if (reported_.count(name)) return false;
  // Clearing before the insert keeps the newest name remembered: the 1025th name ends up alone in
  // the set.
  if (reported_.size() >= kRemembered) reported_.clear();
  reported_.insert(name);
  return true;
}

}  // namespace ql::web
