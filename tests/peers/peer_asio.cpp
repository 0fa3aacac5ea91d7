// Boost.Asio compiled once for every loopback peer
// (BOOST_ASIO_SEPARATE_COMPILATION is set for all users of peer_asio).
#include <boost/asio/impl/src.hpp>
