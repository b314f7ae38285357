// Allow-list of peer addresses.
#include "tools/mllp/allow_list.h"

namespace morv::mllp {

namespace {

asio::ip::address unmapped(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

template <typename Bytes>
bool prefixMatches(const Bytes& a, const Bytes& b, unsigned prefix) {
  // Compares whole bytes until fewer than 8 prefix bits remain, then masks the high bits: prefix
  // 20 checks bytes 0 and 1 fully and byte 2 with mask 0xF0, while prefix 0 matches anything.
  for (std::size_t i = 0; i < a.size() && prefix > 0; ++i) {
    unsigned bits = prefix >= 8 ? 8 : prefix;
    unsigned mask = (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
    prefix -= bits;
  }
  return true;
}

}  // namespace

bool AllowList::add(std::string_view entry) {
  std::string text(entry);
  unsigned prefix = 0;
  std::size_t slash = text.find('/');
  std::string addressText = text.substr(0, slash);
  asio::error_code ec;
  asio::ip::address address = asio::ip::make_address(addressText, ec);
  if (ec) return false;
  address = unmapped(address);
  unsigned maxPrefix = address.is_v4() ? 32 : 128;
  // Without a slash the entry names one host, so all 32 or 128 bits must match.
  if (slash == std::string::npos) {
    prefix = maxPrefix;
  } else {
    std::string p = text.substr(slash + 1);
    if (p.empty() || p.size() > 3) return false;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      prefix = prefix * 10 + unsigned(c - '0');
    }
    if (prefix > maxPrefix) return false;
  }
  entries_.push_back({address, prefix});
  return true;
}

bool AllowList::allows(const asio::ip::address& peer) const {
  if (entries_.empty()) return true;
  asio::ip::address p = unmapped(peer);
  for (const Entry& e : entries_) {
    // An entry only matches a peer of its own family, after both have been unmapped.
    if (e.address.is_v4() && p.is_v4()) {
      if (prefixMatches(e.address.to_v4().to_bytes(), p.to_v4().to_bytes(), e.prefix)) return true;
    } else if (e.address.is_v6() && p.is_v6()) {
      if (prefixMatches(e.address.to_v6().to_bytes(), p.to_v6().to_bytes(), e.prefix)) return true;
    }
  }
  return false;
}

std::string peerText(const asio::ip::address& address) { return unmapped(address).to_string(); }

}  // namespace morv::mllp
