/*
 * Converts names between UTF-16 and UTF-8, recognises reserved device names and builds
 * extended-length paths. Both converters work one code point at a time: they decode it, then hand
 * it to AppendUtf8 or AppendUtf16. Neither reports an error: lone surrogates pass through, and
 * malformed UTF-8 is replaced. There is no shared state, so the functions can be called in any
 * order.
 */
#include "windows_names.h"

#include <array>
#include <cstdint>

namespace {

// Does not filter surrogates: 0xD800 takes the three-byte branch and becomes ED A0 80. For two
// bytes, 0xF6 gives C3 B6.
void AppendUtf8(std::string& out, std::uint32_t code) {
    const auto byte = [&](std::uint32_t value) { out += static_cast<char>(value); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xC0 | (code >> 6));
        byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        byte(0xE0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    } else {
        byte(0xF0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3F));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, std::uint32_t code) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        // Leaves 20 bits, ten for each half: 0x1F600 becomes 0xF600, then D83D DE00.
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (code >> 10));
        out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
    }
}

bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Upper-cases a to z only, as the file system's device lookup does for these names.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string Utf8FromUtf16(std::u16string_view wide) {
    std::string text;
    text.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t code = wide[i];
        // The bounds test comes before the look at the next unit, so a high surrogate at the end
        // is passed on alone.
        if (IsHighSurrogate(code) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
            ++i;
        }
        AppendUtf8(text, code);
    }
    return text;
}

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The smallest code that needs this length. It rejects overlong forms: E0 80 AF decodes to
        // 0x2F, below 0x800.
        std::uint32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            least = 0x10000;
        }
        // Length 0 marks a byte that cannot lead, such as 0x80 or 0xC0. The length test also keeps
        // the loop below inside the text.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Surrogates stay allowed: they are how a lone surrogate of a name travels.
        if (!valid || code < least || code > 0x10FFFF) {
            wide += u'\uFFFD';
            // Skips one byte only, so that a good character after a broken lead survives: E2 41
            // gives U+FFFD and "A".
            ++i;
            continue;
        }
        AppendUtf16(wide, code);
        i += length;
    }
    return wide;
}

bool IsDeviceName(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    // Blanks are cut after the extension, so "nul .txt" also comes down to NUL.
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    for (char& c : base) {
        c = Upper(c);
    }
    static constexpr std::array<std::string_view, 6> kPlain = {"NUL", "CON",    "PRN",
                                                               "AUX", "CONIN$", "CONOUT$"};
    for (std::string_view device : kPlain) {
        if (base == device) {
            return true;
        }
    }
    // The size test comes first, so base[3] exists; COM0 and COM10 do not match.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9';
}

bool NeedsExtendedLength(std::size_t typedLength, std::size_t fullLength) {
    constexpr std::size_t kMaxPath = 260; // with the closing null
    return typedLength >= kMaxPath || fullLength >= kMaxPath;
}

std::u16string ExtendedLengthPath(std::u16string_view fullPath) {
    // Must precede the network test, since these prefixes also begin with two backslashes.
    if (fullPath.starts_with(u"\\\\?\\") || fullPath.starts_with(u"\\\\.\\")) {
        return std::u16string(fullPath);
    }
    if (fullPath.starts_with(u"\\\\")) {
        // Drops the two leading backslashes, which the new prefix replaces.
        return u"\\\\?\\UNC\\" + std::u16string(fullPath.substr(2));
    }
    return u"\\\\?\\" + std::u16string(fullPath);
}
