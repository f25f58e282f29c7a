// The one reader of XML that comes from outside the program: update
// catalogues, device descriptions and object tables (from files, the
// clipboard or peers), recordings' companion files, settings files, dropped
// object text, and project and module texts.
//
// The DOM itself (its destructor, its serialisation) and the models built
// over it recurse along the nesting, so a document nesting tens of thousands
// of elements would exhaust the stack of the thread that holds it and take
// the program down. The reader therefore builds the document itself, without
// recursion, from the tokens of one QXmlStreamReader, and counts the nesting
// as it goes: at the first element deeper than MaxElementDepth it stops and
// refuses the text, so no document deeper than the limit is ever built and
// a hostile text is refused at once, whatever its size. No real file comes
// near the limit, and the readers handle documents at the limit on the
// 1 MiB stack of a module thread. Projects bound their "module" elements as
// well (MaxModuleDepth: a project module, a gateway, a node is what real
// projects hold).
//
// The parser's own work grows with the square of two things: the attributes
// of one start tag (each is checked against those before it) and a document
// type's attribute-list declarations (checked against each other and
// against every element, their default values copied into each one). A
// text of a few hundred kilobytes would hold the thread for minutes, or
// grow to gigabytes. So before the parser reads a text, it is screened in
// the very characters the parser reads: an element with more than
// MaxAttributes attributes, a declaration of attribute lists or of entities
// (none of these files uses them; entities expand where they are used) is
// refused. Bytes are decoded first, as the parser would decode them (its
// byte-order mark or the encoding its declaration names, wherever in the
// declaration, as the parser itself reads it), and the parser is given the
// decoded text, so the screen and the parser cannot read the bytes
// differently; a text that cannot be decoded is refused with the reason.
//
// What the program's XML writer (ZorXmlText) escaped, it says in an
// instruction "zor-escaped" as the first child of the element: the reader
// gives back that element's name, attributes and texts as they were (and
// keeps its texts of white space only), and leaves the instruction out. A
// text without it reads as it stands.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <QDomElement>

class QByteArray;
class QDomDocument;
class QDomNode;
class QTextCodec;

class ZorXmlNesting
{
    Q_DECLARE_TR_FUNCTIONS(ZorXmlNesting)
public:
    static constexpr int MaxElementDepth = 512;
    static constexpr int MaxModuleDepth = 64;
    static constexpr int MaxAttributes = 256;

    enum Result { Read, TooDeep, DeclaresEntities, NotWellFormed, TooManyAttributes, DeclaresAttributeLists };

    // Parses `text` into `doc` (namespaces not processed, so that prefixes
    // stay in the names and namespace declarations stay attributes; text
    // of white space only between elements left out). False with the reason
    // in `error` when the text is refused or not well-formed; `doc` is then
    // empty. Bytes are decoded as their byte-order mark or declaration says,
    // else as UTF-8; `undeclared`, when given, is the encoding of a text that
    // neither marks nor declares one and is no UTF-8 (older files written
    // in Latin-1).
    static bool read(const QByteArray &text, QDomDocument &doc, QString *error = nullptr,
                     QTextCodec *undeclared = nullptr);
    static bool read(const QString &text, QDomDocument &doc, QString *error = nullptr);
    // The same for a project or module text, which is also TooDeep when its
    // "module" elements nest deeper than `maxModuleDepth`; its caller words
    // the refusal.
    static Result readProject(const QString &text, QDomDocument &doc, int maxModuleDepth = MaxModuleDepth);

    // How deep a document built in memory nests, in the reader's counts:
    // its elements, and among them its "module" elements, on the way from
    // the top down. A document that goes past the limits here would be
    // written as a text the reader refuses: whoever puts a tree into a
    // document that is saved (a pasted module, a peer's) or saves it asks
    // first. Measured without recursion, as the reader reads.
    struct Nesting
    {
        int elements = 0;
        int modules = 0;
        // The first element (in document order) at the deepest level of
        // elements, and of modules; null where there is none.
        QDomElement deepestElement;
        QDomElement deepestModule;
    };
    // The levels from the top of its document down to `node`, `node`
    // counted when it is an element.
    static Nesting nestingAt(const QDomNode &node);
    // The deepest levels below `node` and of `node` itself (an element
    // without child elements is one level; a document is none).
    static Nesting nestingBelow(const QDomNode &node);
    // Whether a project holding `node`'s tree, with `node` below the levels
    // `above`, stays within what readProject() reads.
    static bool fitsProject(const Nesting &above, const Nesting &below)
    {
        return above.elements + below.elements <= MaxElementDepth && above.modules + below.modules <= MaxModuleDepth;
    }
};
