#include "platform/listener_socket.h"

namespace varnelo::platform {

// SO_REUSEADDR here would let another program bind the same port beside us
// and take its connections; exclusive use keeps the port ours alone.
void claimListeningAddress(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(ExclusiveAddressUse(true), ec);
}

}  // namespace varnelo::platform
