#pragma once
// A telephone number's digits straight from the working file's bytes, for
// the index and the duplicate finder alike.

#include <string>
#include <string_view>

namespace search {

// Appends the digits of a number in the code page's bytes to `out` (ASCII
// and full-width digits, whole characters only: the digit bytes inside a
// four-byte GB18030 sequence are none), and returns where among them the
// national number starts: after "86" when a plus stands before the first
// digit ("+86 138...", "(+86)138...") or after a leading "0086"; 0 when the
// number has no country code, or nothing would be left after it.
size_t appendPhoneDigits(std::string& out, std::string_view codePageBytes);

} // namespace search
