// The integer conversion against a plain reading of its rules.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "arguments.h"

namespace {

// Follows the same rules as ConvertInteger by other means: string searches, stoul and from_chars
// in place of digit loops. The text is taken by value because the leading blanks are erased from
// it.
std::optional<std::int32_t> Reference(std::string text) {
    while (!text.empty() && text.front() == ' ') {
        text.erase(0, 1);
    }
    std::string digits;
    int base = 10;
    if (text.rfind("$", 0) == 0 || text.rfind("X", 0) == 0 || text.rfind("x", 0) == 0) {
        digits = text.substr(1);
        base = 16;
    } else if (text.rfind("0X", 0) == 0 || text.rfind("0x", 0) == 0) {
        digits = text.substr(2);
        base = 16;
    } else {
        digits = text;
    }
    if (base == 16) {
        if (digits.empty() ||
            digits.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
            return std::nullopt;
        }
        // Leading zeros do not count towards the eight digits: "$0012345678" passes, "$123456789"
        // does not. This also keeps the value within 32 bits before the cast, where "$FFFFFFFF"
        // becomes -1.
        const std::size_t first = digits.find_first_not_of('0');
        if (first != std::string::npos && digits.size() - first > 8) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(std::stoul(digits, nullptr, 16));
    }
    std::string body = digits;
    // from_chars takes a minus but no plus, so the plus is removed by hand. Without the second
    // test "+-5" would then be read as -5.
    if (!body.empty() && body.front() == '+') {
        body.erase(0, 1);
        if (!body.empty() && body.front() == '-') {
            return std::nullopt;
        }
    }
    if (body.empty() || body == "-") {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Both tests are needed: "2147483648" sets the error, while "12a" gives no error but stops
    // before the end.
    if (error != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (ConvertInteger(text) != Reference(text)) {
        std::abort();
    }
    return 0;
}
