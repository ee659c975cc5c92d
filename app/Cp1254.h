// Conversions between the Turkish Windows code page (windows-1254), in which
// the window's and the confirmation page's texts are kept, and UTF-8, which
// Qt and the terminal take. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

// Each byte as its character in UTF-8. The bytes the code page leaves
// undefined (0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E) become U+FFFD.
std::string Cp1254ToUtf8(std::string_view text);

// Each character of `text` as its windows-1254 byte; a character the code
// page lacks, and each byte of a malformed UTF-8 sequence, becomes "?".
std::string Utf8ToCp1254(std::string_view text);
