// Asio first, before anything that brings in <pthread.h> (GoogleTest does):
// the order in which its sources of the build include it.
#include <boost/asio/detail/event.hpp>
#include <boost/asio/detail/mutex.hpp>
#include <boost/asio/detail/thread.hpp>

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace varnelo::http {

std::string asioPrimitivesAfterPthreads();

namespace {

std::string asioPrimitivesBeforePthreads() {
    return std::string(typeid(boost::asio::detail::thread).name()) + " " + typeid(boost::asio::detail::mutex).name() +
           " " + typeid(boost::asio::detail::event).name();
}

// Asio's inline code is one copy in the program for all source files: if
// some saw its Windows threads and others its pthreads, an io_context's
// timer thread was made as one and joined as the other.
TEST(AsioPrimitives, AreTheSameWhicheverHeaderComesFirst) {
    EXPECT_EQ(asioPrimitivesBeforePthreads(), asioPrimitivesAfterPthreads());
}

}  // namespace
}  // namespace varnelo::http
