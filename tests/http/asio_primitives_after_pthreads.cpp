// <pthread.h> first, as in the sources that include the standard library's
// threads before Asio.
#include <pthread.h>

#include <thread>

#include <boost/asio/detail/event.hpp>
#include <boost/asio/detail/mutex.hpp>
#include <boost/asio/detail/thread.hpp>

#include <string>
#include <typeinfo>

namespace varnelo::http {

std::string asioPrimitivesAfterPthreads() {
    return std::string(typeid(boost::asio::detail::thread).name()) + " " + typeid(boost::asio::detail::mutex).name() +
           " " + typeid(boost::asio::detail::event).name();
}

}  // namespace varnelo::http
