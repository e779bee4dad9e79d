#include "platform/listener_socket.h"

namespace varnelo::platform {

// SO_REUSEADDR here admits lingering connections only: a second listener on
// the same address is still refused.
void claimListeningAddress(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

}  // namespace varnelo::platform
