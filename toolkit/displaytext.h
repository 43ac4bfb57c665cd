#pragma once
// The display form of a text that came from outside (a name typed by anyone,
// read from any file or server) wherever it goes into text the program
// composes: a notification, a summary, a message box, a list cell. Such a text
// can be of any length and can hold direction controls (U+202E turns the rest
// of a line around) or line breaks. Qt Core only, so that the modules without
// widgets compose with it too.

#include <QString>

namespace toolkit {

// How many characters (user-perceived: base and marks count as one) of an
// outside text show: longer ones show their first 39 and "…".
inline constexpr int kReadableLength = 40;
// However many marks a character carries, a display form holds at most this
// many UTF-16 units of it.
inline constexpr int kMostDisplayUnits = 4 * kReadableLength;

// The text cut to `length` characters with "…" (then at most 4 × length
// UTF-16 units), its control characters and line breaks as spaces, isolated:
// between U+2068 (first strong isolate) and U+2069 (pop directional
// isolate), its own isolates closed, so nothing in it can change the
// direction of what stands beside it. An empty text stays empty.
QString DisplayText(const QString& outside, int length = kReadableLength);

// A composed text at most `units` UTF-16 units long: cut at a character's end
// with "…" when longer. For a whole notification or summary.
QString CappedText(const QString& text, qsizetype units);

} // namespace toolkit
