// The peers a listener accepts: addresses and networks ("10.1.2.3",
// "10.1.0.0/16", "::1", "fd00::/8").  An IPv4 peer reaching an IPv6
// listener as a mapped address (::ffff:10.1.2.3) matches its IPv4 entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

namespace morv::mllp {

class AllowList {
 public:
  // Adds an entry; false when it is not an address or network.
  bool add(std::string_view entry);
  bool empty() const { return entries_.empty(); }
  // True when the list is empty (everyone is allowed) or names the peer.
  bool allows(const asio::ip::address& peer) const;

 private:
  struct Entry {
    asio::ip::address address;
    unsigned prefix = 0;
  };
  std::vector<Entry> entries_;
};

// The address as the log names it (IPv4-mapped IPv6 shown as IPv4).
std::string peerText(const asio::ip::address& address);

}  // namespace morv::mllp
