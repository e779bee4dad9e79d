// Boost.JSON's implementation, compiled once for the shell.
#include <boost/json/src.hpp>
