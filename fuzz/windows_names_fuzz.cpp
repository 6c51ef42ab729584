// The Windows program's name conversion: every UTF-16 name comes back unchanged through
// UTF-8, and no byte sequence breaks the way back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * 2);
    const std::string utf8 = Utf8FromUtf16(wide);
    if (Utf16FromUtf8(utf8) != wide) {
        std::abort();
    }
    // Bytes from anywhere: the result is UTF-16 that survives its own round trip.
    const std::u16string back =
        Utf16FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    if (Utf16FromUtf8(Utf8FromUtf16(back)) != back) {
        std::abort();
    }
    return 0;
}
