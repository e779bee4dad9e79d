// Boost.URL's implementation, compiled once for the records command.
#include <boost/url/src.hpp>
