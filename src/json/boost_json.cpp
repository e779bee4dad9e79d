// Boost.JSON's implementation, compiled once for every module that reads or
// writes JSON.
#include <boost/json/src.hpp>
