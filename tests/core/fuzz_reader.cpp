// libFuzzer target: the product's readers and the plain reference readers
// must leave the same sheet, counts, HasVolume and rest for any page.
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "support/reader_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool hasVolume = data[0] & 1;
    const tolvik::Text page(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!(ReadWithProduct(page, hasVolume) == ReadWithReference(page, hasVolume))) {
        std::fprintf(stderr, "readers differ\n");
        std::abort();
    }
    return 0;
}
