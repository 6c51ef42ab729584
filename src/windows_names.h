// Names as the Windows program handles them: kept as UTF-8 inside, so that the core stays
// byte-oriented and shared with Linux ("\", ":" and "/" never occur inside a UTF-8 character),
// and given to the system as UTF-16. Pure functions, tested on every platform.
#pragma once

#include <string>
#include <string_view>

// UTF-16 as Windows gives it, as UTF-8. A lone surrogate, which Windows allows in names, keeps
// its own three-byte form, so that every name comes back unchanged from Utf16FromUtf8.
std::string Utf8FromUtf16(std::u16string_view wide);

// The reverse of Utf8FromUtf16. A byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);

// True when the bare file name `name` is one of the devices that every directory seems to
// hold (NUL, CON, PRN, AUX, CONIN$, CONOUT$, COM1 to COM9, LPT1 to LPT9), in any case, with or
// without an extension or trailing blanks: Windows opens the device, not a file, for such a name.
bool IsDeviceName(std::string_view name);

// Whether a path goes to Windows in the extended-length form: when the path as typed or its
// full form has 260 characters or more, which the plain functions refuse (MAX_PATH counts the
// closing null). Every shorter path goes as typed, so that Windows still drops a trailing dot
// or blank and resolves "." and "..".
bool NeedsExtendedLength(std::size_t typedLength, std::size_t fullLength);

// The extended-length form of the full path `fullPath`, which lifts the limit of 260
// characters: \\?\C:\... for a drive path, \\?\UNC\server\share\... for a network path.
// A path already in a \\?\ or \\.\ form is returned as it is.
std::u16string ExtendedLengthPath(std::u16string_view fullPath);
