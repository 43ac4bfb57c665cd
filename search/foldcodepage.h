#pragma once
// Folding a field's code-page bytes straight into the index's UTF-8 text,
// without a QString between: one table lookup a character. The index builds
// from a million contacts, and decoding each through the converter, folding
// the QString and encoding it again cost several times reading the file.

#include <string>
#include <string_view>

namespace search {

// Appends to `out` what foldText(FromCodePage(bytes)) gives, as UTF-8 and
// without control characters (they stand between the index's fields), and
// returns true; or, when the bytes hold something the table does not cover
// (a four-byte GB18030 sequence, a broken pair), appends nothing and returns
// false, for the caller to take the converter's way.
bool appendFoldedCodePage(std::string& out, std::string_view bytes);

} // namespace search
