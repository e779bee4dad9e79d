// Boost.URL's implementation, compiled once for every module that reads URLs.
#include <boost/url/src.hpp>
