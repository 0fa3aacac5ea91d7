// Boost.Beast compiled once for every loopback peer
// (BOOST_BEAST_SEPARATE_COMPILATION is set for all users of peer_beast).
#include <boost/beast/src.hpp>
