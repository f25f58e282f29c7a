// Text that the program writes as XML (project files, recordings'
// companion files, object lists on the clipboard) must read back through
// its own reader (ZorXmlNesting), which, as XML 1.0 asks, refuses a
// document holding a character that XML cannot carry, not even as a
// reference: a control character other than tab, line feed and carriage
// return (01h, 0Bh, 0Ch, 1Ah from a device description or pasted text, or
// printed into a property by a script), a lone surrogate, FFFEh or FFFFh.
// The DOM writes such characters as they are, so each writer leaves them
// out through this one function before the text goes anywhere.
#pragma once

#include <QString>

namespace ZorXmlText {

// Leaves out of `text` every character that XML 1.0 cannot hold.
void dropCharactersXmlCannotHold(QString &text);

} // namespace ZorXmlText
