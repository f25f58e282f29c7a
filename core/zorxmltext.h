// The one writer of the XML texts the program writes: project files (saved,
// saved as, packed, and the project a runtime is made from), modules copied
// to the clipboard, recordings' companion files, object tables (on the
// clipboard, in messages, in panel documents) and the panels' documents.
//
// What it writes reads back through the program's own reader
// (ZorXmlNesting) as the node it was given:
// - in UTF-8 (a document's declaration says so, whatever encoding the file
//   it was read from declared), so every character XML holds is written as
//   itself, those beyond 16 bits too;
// - a character XML cannot hold at all, not even as a reference (a control
//   character other than tab, line feed and carriage return; a lone
//   surrogate; FFFEh, FFFFh), in a text, an attribute's value or name or an
//   element's name, is written as an escape "_xHHHH_" (ZorXmlName), and the
//   element says which of its parts are escaped in a processing instruction
//   "zor-escaped" as its first child: "name" (its name), "text" (its texts),
//   "@" and an attribute's written name (that attribute's name and value).
//   The reader takes the instruction and gives back the characters; a text
//   without it reads as before, escapes and all. An element whose texts
//   are escaped is written on one line, so that no layout is read as its
//   text, and so is an element holding a text of white space only (which
//   the reader would otherwise take for layout and drop);
// - attribute names are written as they are when XML takes them as names,
//   else escaped, and two attributes never come out with one name;
// - layout as the DOM writes it (its indentation, its line ends), with the
//   attributes of an element in the order of their names, so that a file
//   saved twice is the same.
// What cannot be written so that it reads back (a comment or processing
// instruction holding what XML cannot hold or must not hold there, an
// entity reference without the document type that resolves it, an element
// or attribute without a name, an element with more attributes than the
// reader takes, nesting deeper than it reads)
// is left out or changed, and said in `losses`, for the caller to name
// before it writes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QDomNode;

namespace ZorXmlText {

enum class Declaration {
    // A document's own declaration (made to say UTF-8), if it has one.
    AsDocument,
    // A declaration of UTF-8 in any case.
    Always,
};

// The XML text of `node`: a document, or an element, fragment or other node
// with what it holds (an element written as the DOM writes one, indented as
// one level down). `indent` spaces per level; -1 writes no layout.
QString write(const QDomNode &node, int indent, QStringList *losses = nullptr,
              Declaration declaration = Declaration::AsDocument);

// The same, as the bytes of a file: UTF-8.
QByteArray writeUtf8(const QDomNode &node, int indent, QStringList *losses = nullptr,
                     Declaration declaration = Declaration::AsDocument);

// Whether `read` holds what `written` holds as the reader gives it back:
// the same elements with the same names, attributes and texts (adjacent
// texts and character-data sections taken as one text, empty texts as
// none), comments and processing instructions, a document's declaration
// aside. When not, `difference` says where they first differ.
bool sameContent(const QDomNode &written, const QDomNode &read, QString *difference = nullptr);

// Leaves out of `text` every character that XML 1.0 cannot hold.
void dropCharactersXmlCannotHold(QString &text);

} // namespace ZorXmlText
