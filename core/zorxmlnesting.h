// The nesting limit of XML that comes from outside the program: project
// files and module text, update catalogues, device descriptions and object
// tables, recordings' companion files, settings files, dropped or pasted
// object text.
//
// The DOM parser, the DOM itself (its destructor, its serialisation) and the
// models built over it recurse along the nesting, so a text nesting tens of
// thousands of elements exhausts the stack of the thread that reads it and
// takes the program down. Before any of that, the text is scanned once,
// without recursion and without judging it otherwise (so that every text the
// parser reads stays readable), and refused when its elements nest deeper
// than MaxElementDepth, or when a document type declares entities (their
// text could hold markup beyond the scan's sight; none of these files uses
// them). No real file comes near the limit, and the readers handle
// documents at the limit on the 1 MiB stack of a module thread. Projects
// bound their "module" elements as well (MaxModuleDepth: a project module,
// a gateway, a node is what real projects hold). The scan stops at the first
// level too deep, so a hostile text is refused at once, whatever its size.
#pragma once

#include <QCoreApplication>
#include <QString>

class QByteArray;
class QDomDocument;

class ZorXmlNesting
{
    Q_DECLARE_TR_FUNCTIONS(ZorXmlNesting)
public:
    static constexpr int MaxElementDepth = 512;
    static constexpr int MaxModuleDepth = 64;

    enum Result { Allowed, TooDeep, DeclaresEntities };

    // Scans `text`: TooDeep when elements nest deeper than MaxElementDepth,
    // DeclaresEntities when a document type declares entities. `line`, when
    // given, receives the line (from 1) where a refused text was stopped.
    // Whether the text is well-formed is left to the parser.
    static Result check(const QString &text, int *line = nullptr);
    // The same for an encoded text, in any encoding the parser reads: UTF-8
    // as it is; UTF-16 and UTF-32 told by their byte-order mark or by how
    // the text opens, EBCDIC by how it opens, and any other encoding its
    // declaration names decoded as the parser decodes it.
    static Result check(const QByteArray &bytes, int *line = nullptr);
    // The same for a project or module text, which is also TooDeep when its
    // "module" elements nest deeper than `maxModuleDepth`.
    static Result checkProject(const QString &text, int maxModuleDepth = MaxModuleDepth);

    // Why a text with this result is not read, for the user; empty for
    // Allowed.
    static QString refusal(Result result, int line);
    // What the parser's complaint about a text means, for the user.
    static QString notWellFormed(const QString &message, int line, int column);

    // How read() builds the document: with the DOM's own parser, or from a
    // stream reader, two to three times faster (large device descriptions).
    enum Builder { DomParser, StreamReader };

    // Parses `text` into `doc` (namespaces not processed) when the scan
    // allows it. False with the reason in `error` when the text is refused
    // or not well-formed; `doc` is then empty.
    static bool read(const QByteArray &text, QDomDocument &doc, QString *error = nullptr, Builder builder = DomParser);
    static bool read(const QString &text, QDomDocument &doc, QString *error = nullptr, Builder builder = DomParser);
};
