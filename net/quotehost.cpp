// The quote server this build asks, on its own so that a test build of the
// program can put another host in its place at link time.
#include "net/quoterequest.h"

#ifndef TOLVIK_QUOTE_HOST
#define TOLVIK_QUOTE_HOST "127.0.0.1:8407"
#endif

namespace tolvik {

std::string_view DefaultQuoteHost() { return TOLVIK_QUOTE_HOST; }

}  // namespace tolvik
