#pragma once
// EUC-JP to UTF-8 through tables the build writes from iconv
// (core/encoding/eucjptables.h), without iconv at run time.
#include <string>
#include <string_view>

namespace tolvik {

// Decodes EUC-JP to UTF-8 exactly as iconv does when it is restarted after
// every sequence it rejects: such a sequence, or one the input cuts off,
// becomes U+FFFD and decoding goes on with the next byte. Costs a constant
// amount per byte, whatever the bytes are.
void DecodeEucJp(std::string_view in, std::string& out);

}  // namespace tolvik
