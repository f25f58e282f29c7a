// What a CANopen visible string can carry through this program, written or
// read.
//
// Each character of a visible string is one byte (Latin-1), and the text
// goes whole as one field of one line (of an object list, an interview and
// its answer) and into the object tables a project keeps (XML attributes).
// A line break would end the line, and no control character but the tab is
// one an XML attribute keeps. Such a text is never sent, nor shown as read:
// the transfer fails with the reason, in both directions alike, so that a
// text written reads back as it was and a text read writes back unchanged.
#pragma once

#include <QString>

namespace ZorVisibleString {

// Why the text cannot travel; empty when it can. The reason names the
// character and its position and holds no comma, so that a result line
// carries it unquoted: "the text holds a line break (0ah at position 2)
// which this transfer does not carry".
QString problem(const QString &text);

} // namespace ZorVisibleString
