// Boost.URL is used header-only: this is its one compiled unit.
#include <boost/url/src.hpp>
