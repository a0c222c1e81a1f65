// PdfBuilder: turns a text template into a byte-exact PDF file for tests.
// Plain C++; no library calls, so any test program can use it.
//
// A template is literal text with placeholders in braces. Offsets that are
// known only once the file is laid out (objects, cross-reference sections,
// stream lengths, startxref) are written as placeholders; the builder lays
// the file out again until every value is stable, so a placeholder may refer
// to a mark that comes later in the file.
//
//   {obj N}  {obj N G}   writes "N G obj" (G defaults to 0) and marks its
//                        start under the name "N" with generation G
//   {mark NAME}          marks this position under NAME; writes nothing
//   {origin}             offsets are counted from here (default: byte 0);
//                        put it just before "%PDF" when junk comes first
//   {off NAME}           the mark's offset in decimal
//   {off10 NAME}         the mark's offset as 10 digits with leading zeros
//   {len A B}            offset of mark B minus offset of mark A
//   {xref R...}          a whole cross-reference section: "xref", then one
//                        subsection per range R ("5" or "0-7"), each line
//                        "first count" then 20-byte entries. An object with
//                        a mark "N" is in use at its offset and generation;
//                        any other number (0 included) is "0000000000 65535 f".
//                        The section's start is marked "xref1", "xref2", ...
//                        in file order, and the last one also as "xref"
//   {blob NAME}          the bytes given to blob(), unchanged by the EOL style
//   {blen NAME}          the size of that blob in decimal
//   {junk N}             N bytes of filler text that hold no "%PDF" or "%%EOF"
//   {{  }}               a literal brace
//
// Line ends of the literal text follow eol(); entries of {xref} end with
// entryEnd() (two bytes). A bad template (unknown placeholder, unknown mark,
// values that never settle) throws std::invalid_argument.
//
// Example: a one-object file whose startxref points at its only section.
//   PdfBuilder b;
//   std::string file = b.build(
//       "%PDF-1.4\n{obj 1}\n<< /Type /Catalog >>\nendobj\n"
//       "{xref 0-1}trailer\n<< /Size 2 /Root 1 0 R >>\n"
//       "startxref\n{off xref}\n%%EOF\n");
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

class PdfBuilder {
public:
    enum class Eol { LF, CR, CRLF };

    PdfBuilder& eol(Eol style);
    // Exactly two bytes, e.g. "\r\n", " \n", " \r".
    PdfBuilder& entryEnd(const std::string& twoBytes);
    PdfBuilder& blob(const std::string& name, const std::string& bytes);

    std::string build(const std::string& tmpl);

    // After build(): the offset of a mark (from the origin); throws when unknown.
    size_t offset(const std::string& mark) const;

    // A complete classic file: objects 1..n with the given bodies (the text
    // between "N 0 obj\n" and "\nendobj"), one cross-reference section and
    // a trailer "<< /Size n+1 " + trailerKeys + " >>". Braces in bodies are
    // literal; their line ends follow the style like the rest.
    static std::string Simple(const std::vector<std::string>& bodies,
                              const std::string& trailerKeys = "/Root 1 0 R",
                              Eol style = Eol::LF);

    // Writes bytes to a file (binary); throws std::runtime_error on failure.
    static void WriteFile(const std::string& path, const std::string& bytes);

private:
    struct Mark {
        size_t position = 0;
        unsigned generation = 0;
        bool object = false;
    };
    struct Piece;

    std::string layOut(const std::vector<Piece>& pieces, std::map<std::string, Mark>& marks) const;
    size_t value(const std::map<std::string, Mark>& marks, const std::string& name) const;

    Eol eol_ = Eol::LF;
    std::string entryEnd_ = "\r\n";
    std::map<std::string, std::string> blobs_;
    std::map<std::string, Mark> marks_;
};

// A document assembled object by object: object 1 is the catalogue, whose
// Pages the page-tree helpers set. Bodies are the text between "N 0 obj"
// and "endobj"; "@N" in a body is a reference to object N. Stream data
// goes in unchanged. build() lays it out with one cross-reference section.
class PdfObjects {
public:
    PdfObjects();
    // Appends an object; answers its number.
    int add(const std::string& body);
    // A stream of these dictionary keys (Length is added) and data.
    int addStream(const std::string& keys, const std::string& data);
    void set(int number, const std::string& body);
    const std::string& body(int number) const;
    // The catalogue's keys besides /Type /Catalog (e.g. "/Pages @2").
    void catalog(const std::string& keys);
    // More trailer keys besides /Size and /Root (e.g. an Encrypt dictionary).
    void trailer(const std::string& keys) { trailer_ = keys; }
    std::string build(const std::string& version = "1.4") const;
    int count() const { return static_cast<int>(bodies_.size()); }

private:
    std::vector<std::string> bodies_;
    std::map<int, std::string> streams_;
    std::string trailer_;
};

// A node of a page tree: a page when it has no kids and is not marked
// as an intermediate node.
struct PdfPageNode {
    std::string keys;  // extra keys: "/MediaBox [0 0 100 200] /Rotate 90"
    std::vector<PdfPageNode> kids;
    bool intermediate = false;
    std::string count;  // the Count written; empty: the true count
    static PdfPageNode Page(const std::string& keys = "") { return PdfPageNode{keys, {}, false, ""}; }
    static PdfPageNode Node(std::vector<PdfPageNode> kids, const std::string& keys = "")
    {
        return PdfPageNode{keys, std::move(kids), true, ""};
    }
};

// Writes the tree with Parent links and Count, and makes its root the
// catalogue's Pages; answers the root's object number. The page objects
// get numbers in page order, after the nodes above them.
int PdfAddPageTree(PdfObjects* objects, const PdfPageNode& root);
// A document whose first page draws content under keys (besides
// Contents), followed by pages - 1 pages of nothing under otherKeys.
std::string PdfPageFile(const std::string& content, const std::string& keys = "/MediaBox [0 0 200 100]",
                        int pages = 1, const std::string& otherKeys = "/MediaBox [0 0 10 10]");
// Answers the object numbers of the pages, in page order, of the last
// tree added to these objects.
std::vector<int> PdfPageNumbers(const PdfObjects& objects);

// Page trees whose links would make a plain walk run without end, by the
// shape's name: a Parent cycle, Kids naming an ancestor, a subtree
// without pages, an index past the kids' counts, and a kid naming itself.
struct PdfTreeFault {
    const char* name;
    std::string file;
};
std::vector<PdfTreeFault> PdfPageTreeFaults();
