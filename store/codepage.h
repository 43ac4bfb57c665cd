#pragma once

#include <QString>

#include <string>
#include <string_view>

// Conversion between the controls' text and the files' bytes (code page 936).
// GB18030 gives the GBK bytes for every GBK character and keeps every other
// character instead of turning it into "?". The euro sign follows code
// page 936 both ways (the single byte 0x80), so stores and password digests
// match those made on Windows.

std::string ToCodePage(const QString& s);
QString FromCodePage(std::string_view bytes);
// Byte length of ToCodePage(s): the length the program checks and stores.
int CodePageLength(const QString& s);
