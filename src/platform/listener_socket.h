#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace varnelo::platform {

// Sets, before bind, the option that lets a listener take its port again at
// once after a restart (while connections of the last run linger) without
// letting another program bind the same port beside it.
void claimListeningAddress(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace varnelo::platform
