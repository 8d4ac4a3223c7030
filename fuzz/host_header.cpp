// The Host field every request must carry, against an allow-list of listed and
// machine names: the verdict and the name a refusal shows.
#include <cstdint>

#include "fuzz_support.h"
#include "util/text.h"
#include "web/host_allow_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ql::fuzz::check;
  static const ql::web::HostAllowList literals_only;
  static const ql::web::HostAllowList listed({"nas.lan", "photos.example.org"}, {"vm", "vm.local"});
  static const ql::web::HostAllowList everything({"*"}, {});
  std::string_view host = ql::fuzz::as_text(data, size);
  bool allowed = literals_only.allows(host);
  check(!allowed || listed.allows(host), "a longer list allows what a shorter one does");
  check(!listed.allows(host) || everything.allows(host), "'*' allows every name another list allows");
  std::string name = ql::web::host_name_of(host);
  check(name.size() <= 253, "a refused name is at most a DNS name long");
  check(ql::ascii_lower(name) == name, "a refused name is in lower case");
  if (allowed) check(!name.empty(), "an allowed host has a name");
  return 0;
}
