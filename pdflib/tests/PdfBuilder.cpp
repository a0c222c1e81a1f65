// PdfBuilder: templates to byte-exact files (see PdfBuilder.h).
#include "pdflib/tests/PdfBuilder.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

// Turns a text template with brace placeholders into the exact bytes of a PDF, and builds whole
// documents on top of that. Line ends, entry ends and blobs are set first; build() then parses the
// template into pieces and lays them out repeatedly until the offsets written in the text match
// the real positions, after which offset() can report them. PdfObjects collects numbered bodies
// and streams and writes its own template for the same builder. The page tree helpers fill a
// PdfObjects with linked nodes, or with deliberately inconsistent trees for tests.
struct PdfBuilder::Piece {
    enum Kind { Literal, Object, MarkHere, Origin, Offset, Offset10, Length, Xref, Blob, BlobLength, Junk };
    Kind kind = Literal;
    std::string text;  // literal bytes, or the mark / blob name
    std::string other; // second mark of {len}
    // Holds the object number for an Object piece and the byte count for a Junk piece.
    unsigned number = 0;
    unsigned generation = 0;
    std::vector<std::pair<unsigned, unsigned>> ranges; // {xref}: first, last
};

namespace {

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// Accepts one to nine decimal digits and throws on anything else, signs included. The largest
// value, 999999999, fits a 32-bit unsigned, so stoul cannot overflow and the xref loop that counts
// up to a range's last number always ends.
unsigned Number(const std::string& word, const std::string& placeholder)
{
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 9)
        throw std::invalid_argument("PdfBuilder: bad number in {" + placeholder + "}");
    return static_cast<unsigned>(std::stoul(word));
}

// Zero-fills on the left, so 742 at width 10 gives 0000000742. A value with more digits than the
// width is written in full, not cut.
std::string Padded(size_t value, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*zu", width, value);
    return text;
}

} // namespace

PdfBuilder& PdfBuilder::eol(Eol style)
{
    eol_ = style;
    return *this;
}

// An xref entry is ten digits, a space, five digits, a space and one letter, which makes 18 bytes;
// these two bring it to the fixed 20. They are set separately from eol(), which does not change
// them.
PdfBuilder& PdfBuilder::entryEnd(const std::string& twoBytes)
{
    if (twoBytes.size() != 2)
        throw std::invalid_argument("PdfBuilder: an entry end is two bytes");
    entryEnd_ = twoBytes;
    return *this;
}

// Blobs must be registered before build(), which rejects a placeholder naming an unknown one.
// Giving the same name again replaces the bytes.
PdfBuilder& PdfBuilder::blob(const std::string& name, const std::string& bytes)
{
    blobs_[name] = bytes;
    return *this;
}

// Mark positions are stored from the start of the output, and this makes them relative to the
// origin mark if there is one. With the origin at 100, a mark at 350 gives 250, and a mark before
// the origin gives 0.
size_t PdfBuilder::value(const std::map<std::string, Mark>& marks, const std::string& name) const
{
    auto found = marks.find(name);
    if (found == marks.end())
        return 0; // not laid out yet; a later pass fills it in
    auto origin = marks.find("{origin}");
    size_t base = origin == marks.end() ? 0 : origin->second.position;
    return found->second.position >= base ? found->second.position - base : 0;
}

// Runs one pass: numbers are printed from the marks of the pass before, while this pass records
// its own positions. That is how a placeholder can refer to something further down the template.
// On return the new marks replace the old ones.
std::string PdfBuilder::layOut(const std::vector<Piece>& pieces, std::map<std::string, Mark>& marks) const
{
    const std::map<std::string, Mark> known = marks;
    std::map<std::string, Mark> found;
    std::string out;
    unsigned sections = 0;
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
        case Piece::Literal:
            out += piece.text;
            break;
        case Piece::Object: {
            Mark mark;
            mark.position = out.size();
            mark.generation = piece.generation;
            mark.object = true;
            // Objects share the mark map with named marks, under their decimal number, so {off 5}
            // finds object 5. If a number is defined twice, the later position wins, in every xref
            // section.
            found[std::to_string(piece.number)] = mark;
            out += std::to_string(piece.number) + " " + std::to_string(piece.generation) + " obj";
            break;
        }
        case Piece::MarkHere:
            found[piece.text].position = out.size();
            break;
        case Piece::Origin:
            // The braces keep this key apart from template names, since a name read from a
            // placeholder can never contain a closing brace.
            found["{origin}"].position = out.size();
            break;
        case Piece::Offset:
            out += std::to_string(value(known, piece.text));
            break;
        case Piece::Offset10:
            out += Padded(value(known, piece.text), 10);
            break;
        case Piece::Length: {
            size_t from = value(known, piece.text);
            size_t to = value(known, piece.other);
            // Before the marks are known both ends are 0, and marks in reverse order also give 0
            // instead of a wrapped unsigned difference.
            out += std::to_string(to >= from ? to - from : 0);
            break;
        }
        case Piece::Xref: {
            // Sections are numbered from 1 in template order as xref1, xref2 and so on, while
            // plain xref is overwritten each time and ends up at the last one. build() numbers
            // them the same way when it checks names, so the two must stay in step.
            ++sections;
            found["xref" + std::to_string(sections)].position = out.size();
            found["xref"].position = out.size();
            out += eol_ == Eol::CR ? "xref\r" : eol_ == Eol::CRLF ? "xref\r\n" : "xref\n";
            for (const auto& range : piece.ranges) {
                // The subsection header holds the first number and a count, so the range 0-4 is
                // written as "0 5".
                out += std::to_string(range.first) + " " + std::to_string(range.second - range.first + 1);
                out += eol_ == Eol::CR ? "\r" : eol_ == Eol::CRLF ? "\r\n" : "\n";
                for (unsigned number = range.first; number <= range.second; ++number) {
                    auto mark = known.find(std::to_string(number));
                    // A number counts as in use only if an obj placeholder laid it out. Object 0
                    // and gaps in the range get the free entry below, which has the same length,
                    // so the table size does not depend on which objects exist.
                    if (mark != known.end() && mark->second.object)
                        out += Padded(value(known, std::to_string(number)), 10) + " " +
                               Padded(mark->second.generation, 5) + " n" + entryEnd_;
                    else
                        out += "0000000000 65535 f" + entryEnd_;
                }
            }
            break;
        }
        case Piece::Blob:
            out += blobs_.at(piece.text);
            break;
        case Piece::BlobLength:
            out += std::to_string(blobs_.at(piece.text).size());
            break;
        case Piece::Junk:
            // Writes exactly the requested number of bytes, repeating the alphabet with a line
            // feed as every 64th byte. These line feeds ignore the eol style: 130 bytes have them
            // at indexes 63 and 127.
            for (unsigned i = 0; i < piece.number; ++i)
                out += (i % 64 == 63) ? '\n' : static_cast<char>('a' + i % 26);
            break;
        }
    }
    marks = found;
    return out;
}

std::string PdfBuilder::build(const std::string& tmpl)
{
    const char* lineEnd = eol_ == Eol::CR ? "\r" : eol_ == Eol::CRLF ? "\r\n" : "\n";
    std::vector<Piece> pieces;
    std::string literal;
    // Literal text gathers until a placeholder or the end of the template, then becomes one piece.
    // It has to run before a placeholder's piece is pushed, or the text in front would land after
    // it.
    auto flush = [&] {
        if (!literal.empty()) {
            Piece piece;
            piece.text = literal;
            pieces.push_back(piece);
            literal.clear();
        }
    };
    std::map<std::string, bool> named; // marks the template defines
    std::vector<std::string> wanted;   // marks the template refers to
    for (size_t at = 0; at < tmpl.size(); ++at) {
        char c = tmpl[at];
        // Doubled braces are tested before placeholders, so "{{off x}}" comes out as the plain
        // text "{off x}". A single closing brace outside a placeholder is kept as it is.
        if (c == '{' && at + 1 < tmpl.size() && tmpl[at + 1] == '{') {
            literal += '{';
            ++at;
            continue;
        }
        if (c == '}' && at + 1 < tmpl.size() && tmpl[at + 1] == '}') {
            literal += '}';
            ++at;
            continue;
        }
        // Only line feeds written in the template take the chosen style. Blob bytes are added
        // later by layOut() and pass through unchanged, so binary data belongs in a blob.
        if (c == '\n') {
            literal += lineEnd;
            continue;
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        size_t close = tmpl.find('}', at);
        if (close == std::string::npos)
            throw std::invalid_argument("PdfBuilder: unclosed placeholder");
        std::string inside = tmpl.substr(at + 1, close - at - 1);
        at = close;
        std::vector<std::string> words = Words(inside);
        if (words.empty())
            throw std::invalid_argument("PdfBuilder: empty placeholder");
        flush();
        Piece piece;
        const std::string& kind = words[0];
        // The argument count is part of each match below, so a known word with too few or too many
        // arguments ends in the unknown placeholder error.
        size_t arguments = words.size() - 1;
        if (kind == "obj" && (arguments == 1 || arguments == 2)) {
            piece.kind = Piece::Object;
            piece.number = Number(words[1], inside);
            piece.generation = arguments == 2 ? Number(words[2], inside) : 0;
            named[words[1]] = true;
        } else if (kind == "mark" && arguments == 1) {
            piece.kind = Piece::MarkHere;
            piece.text = words[1];
            named[words[1]] = true;
        } else if (kind == "origin" && arguments == 0) {
            piece.kind = Piece::Origin;
        } else if ((kind == "off" || kind == "off10") && arguments == 1) {
            piece.kind = kind == "off" ? Piece::Offset : Piece::Offset10;
            piece.text = words[1];
            wanted.push_back(words[1]);
        } else if (kind == "len" && arguments == 2) {
            piece.kind = Piece::Length;
            piece.text = words[1];
            piece.other = words[2];
            wanted.push_back(words[1]);
            wanted.push_back(words[2]);
        } else if (kind == "xref" && arguments >= 1) {
            piece.kind = Piece::Xref;
            for (size_t i = 1; i < words.size(); ++i) {
                size_t dash = words[i].find('-');
                // Without a dash, substr takes the whole word and the range is that single number:
                // "7" means 7 to 7. A missing number on either side of a dash is empty and makes
                // Number() throw.
                unsigned first = Number(words[i].substr(0, dash), inside);
                unsigned last = dash == std::string::npos ? first : Number(words[i].substr(dash + 1), inside);
                if (last < first)
                    throw std::invalid_argument("PdfBuilder: bad range in {" + inside + "}");
                piece.ranges.emplace_back(first, last);
            }
            named["xref"] = true;
        } else if ((kind == "blob" || kind == "blen") && arguments == 1) {
            if (blobs_.find(words[1]) == blobs_.end())
                throw std::invalid_argument("PdfBuilder: no blob " + words[1]);
            piece.kind = kind == "blob" ? Piece::Blob : Piece::BlobLength;
            piece.text = words[1];
        } else if (kind == "junk" && arguments == 1) {
            piece.kind = Piece::Junk;
            piece.number = Number(words[1], inside);
        } else {
            throw std::invalid_argument("PdfBuilder: unknown placeholder {" + inside + "}");
        }
        pieces.push_back(piece);
    }
    flush();
    unsigned sections = 0;
    for (const Piece& piece : pieces)
        if (piece.kind == Piece::Xref)
            named["xref" + std::to_string(++sections)] = true;
    // Checked only after the whole template is read, because references may point forward. Without
    // it a misspelt name would quietly print 0, as value() does for marks it does not know.
    for (const std::string& name : wanted)
        if (!named.count(name))
            throw std::invalid_argument("PdfBuilder: no mark " + name);

    // The first layout knows no marks and prints every offset as 0. Real offsets have more digits,
    // which pushes later marks on, so more passes are needed.
    std::map<std::string, Mark> marks;
    std::string previous = layOut(pieces, marks);
    // Take {off m}, 98 literal bytes, then {mark m}. The layouts print 0, 99, 100 and 101, putting
    // m at 99, 100, 101 and 101; one more pass prints 101 again and the text is settled. The limit
    // stops a layout that keeps changing.
    for (int pass = 0; pass < 16; ++pass) {
        std::map<std::string, Mark> before = marks;
        std::string out = layOut(pieces, marks);
        bool settled = out == previous && marks.size() == before.size();
        for (const auto& entry : marks)
            settled = settled && before.count(entry.first) && before[entry.first].position == entry.second.position;
        if (settled) {
            // Stored only on success, so after a build that throws, offset() still answers for the
            // last one that settled.
            marks_ = marks;
            return out;
        }
        previous = out;
    }
    throw std::invalid_argument("PdfBuilder: the layout never settles");
}

// Gives the same origin-relative number that {off} prints, and throws for a mark the last settled
// build did not have.
size_t PdfBuilder::offset(const std::string& mark) const
{
    if (!marks_.count(mark))
        throw std::invalid_argument("PdfBuilder: no mark " + mark);
    return value(marks_, mark);
}

// The bodies become objects 1, 2, 3 and so on in list order. Braces in them are doubled to survive
// the template, but trailerKeys goes in as template text, so braces there are read as
// placeholders.
std::string PdfBuilder::Simple(const std::vector<std::string>& bodies, const std::string& trailerKeys, Eol style)
{
    std::string tmpl = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    for (size_t i = 0; i < bodies.size(); ++i) {
        std::string body;
        for (char c : bodies[i]) {
            body += c;
            if (c == '{' || c == '}')
                body += c; // literal in the template
        }
        tmpl += "{obj " + std::to_string(i + 1) + "}\n" + body + "\nendobj\n";
    }
    // Size is one more than the number of bodies because object 0 counts too: three bodies give
    // the range 0-3 and Size 4.
    tmpl += "{xref 0-" + std::to_string(bodies.size()) + "}trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
            " " + trailerKeys + " >>\nstartxref\n{off xref}\n%%EOF\n";
    PdfBuilder builder;
    builder.eol(style);
    return builder.build(tmpl);
}

void PdfBuilder::WriteFile(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps the C library from translating line feeds, which would shift every offset
    // on some platforms.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("PdfBuilder: cannot create " + path);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result matters because buffered bytes may fail to reach the disk only then.
    written = std::fclose(file) == 0 && written;
    if (!written)
        throw std::runtime_error("PdfBuilder: cannot write " + path);
}

// ---- documents object by object -----------------------------------------------------------

namespace {

// Bodies' braces are literal and "@N" becomes "N 0 R".
std::string TemplateText(const std::string& body)
{
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '@' && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '9') {
            // Takes all the digits that follow, so "@12/X" becomes "12 0 R/X". An @ with no digit
            // after it stays as it is.
            size_t end = i + 1;
            while (end < body.size() && body[end] >= '0' && body[end] <= '9')
                ++end;
            out += body.substr(i + 1, end - i - 1) + " 0 R";
            // Steps back to the last digit, as the loop's own increment then moves past it.
            i = end - 1;
            continue;
        }
        out += c;
        if (c == '{' || c == '}')
            out += c;
    }
    return out;
}

// The page numbers of the last tree, by the objects they were added to.
std::map<const PdfObjects*, std::vector<int>>& LastPages()
{
    // Keyed by the object's address, so PdfPageNumbers() must be given the very PdfObjects the
    // tree was added to, not a copy.
    static std::map<const PdfObjects*, std::vector<int>> pages;
    return pages;
}

// Counts leaves. A node without kids is a page unless it is flagged intermediate, in which case it
// is an empty Pages node and adds nothing.
int CountPages(const PdfPageNode& node)
{
    if (node.kids.empty())
        return node.intermediate ? 0 : 1;
    int n = 0;
    for (const PdfPageNode& kid : node.kids)
        n += CountPages(kid);
    return n;
}

int AddNode(PdfObjects* objects, const PdfPageNode& node, int parent, std::vector<int>* pages)
{
    // The number is reserved with an empty body because the kids need it for their Parent key,
    // while this node's body needs the kids' numbers. Numbering is therefore parent first: after
    // the catalog alone, a root with two pages gets 2, 3 and 4.
    const int number = objects->add("");
    // Object numbers start at 1, so a parent of 0 means the root, which gets no Parent key.
    const std::string parentKey = parent ? " /Parent @" + std::to_string(parent) : "";
    if (node.kids.empty() && !node.intermediate) {
        pages->push_back(number);
        objects->set(number, "<< /Type /Page" + parentKey + " " + node.keys + " >>");
        return number;
    }
    std::string kids;
    for (const PdfPageNode& kid : node.kids)
        kids += "@" + std::to_string(AddNode(objects, kid, number, pages)) + " ";
    // A count given in the node is written as it stands, even if it disagrees with the kids, which
    // lets a test state a wrong one.
    const std::string count = node.count.empty() ? std::to_string(CountPages(node)) : node.count;
    objects->set(number, "<< /Type /Pages" + parentKey + " /Kids [ " + kids + "] /Count " + count + " " + node.keys +
                             " >>");
    return number;
}

}  // namespace

// The catalog takes the first slot and so is object 1, which build() relies on when it writes Root
// as 1 0 R.
PdfObjects::PdfObjects()
{
    bodies_.push_back("<< /Type /Catalog >>");
}

// Numbers are one more than the index, so the size after the push is the new object's number. The
// first add() returns 2.
int PdfObjects::add(const std::string& body)
{
    bodies_.push_back(body);
    return static_cast<int>(bodies_.size());
}

// The keys come without the enclosing << >> and without Length; build() supplies both. The data is
// kept apart from the body, so a later set() on this number changes the keys and leaves the data.
int PdfObjects::addStream(const std::string& keys, const std::string& data)
{
    const int number = add("");
    streams_[number] = data;
    bodies_[number - 1] = keys;
    return number;
}

// The number must already have been handed out. Zero or a negative one turns into a huge index, so
// at() throws instead of writing elsewhere.
void PdfObjects::set(int number, const std::string& body)
{
    bodies_.at(static_cast<size_t>(number - 1)) = body;
}

const std::string& PdfObjects::body(int number) const
{
    return bodies_.at(static_cast<size_t>(number - 1));
}

// Replaces the whole catalog body, so keys from an earlier call are lost, including the Pages key
// that PdfAddPageTree() sets.
void PdfObjects::catalog(const std::string& keys)
{
    bodies_[0] = "<< /Type /Catalog " + keys + " >>";
}

std::string PdfObjects::build(const std::string& version) const
{
    PdfBuilder builder;
    std::string tmpl = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
    for (size_t i = 0; i < bodies_.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const std::string n = std::to_string(number);
        const auto stream = streams_.find(number);
        if (stream == streams_.end()) {
            tmpl += "{obj " + n + "}\n" + TemplateText(bodies_[i]) + "\nendobj\n";
            continue;
        }
        // Stream data travels as a blob, which keeps its braces, @ signs and line feeds as they
        // are. Length is the blob's size and leaves out the line end written before endstream.
        builder.blob("s" + n, stream->second);
        tmpl += "{obj " + n + "}\n<< " + TemplateText(bodies_[i]) + " /Length {blen s" + n + "} >>\nstream\n{blob s" + n +
                "}\nendstream\nendobj\n";
    }
    tmpl += "{xref 0-" + std::to_string(bodies_.size()) + "}trailer\n<< /Size " + std::to_string(bodies_.size() + 1) +
            " /Root 1 0 R " + TemplateText(trailer_) + " >>\nstartxref\n{off xref}\n%%EOF\n";
    return builder.build(tmpl);
}

// Page numbers are kept in document order for PdfPageNumbers(), and a second tree on the same
// objects replaces the list. The catalog is overwritten to point at the new root, so other catalog
// keys have to be set afterwards, together with Pages.
int PdfAddPageTree(PdfObjects* objects, const PdfPageNode& root)
{
    std::vector<int> pages;
    const int number = AddNode(objects, root, 0, &pages);
    LastPages()[objects] = pages;
    objects->catalog("/Pages @" + std::to_string(number));
    return number;
}

std::string PdfPageFile(const std::string& content, const std::string& keys, int pages, const std::string& otherKeys)
{
    PdfObjects objects;
    const int stream = objects.addStream("", content);
    std::vector<PdfPageNode> kids;
    // Only the first page shows the content stream. With three pages the stream is object 2, the
    // root 3 and the pages 4, 5 and 6; a count below 1 still gives one page.
    kids.push_back(PdfPageNode::Page(keys + " /Contents @" + std::to_string(stream)));
    for (int i = 1; i < pages; ++i) kids.push_back(PdfPageNode::Page(otherKeys));
    PdfAddPageTree(&objects, PdfPageNode::Node(kids));
    return objects.build();
}

std::vector<int> PdfPageNumbers(const PdfObjects& objects)
{
    // Objects that never had a tree added give an empty list.
    return LastPages()[&objects];
}

std::vector<PdfTreeFault> PdfPageTreeFaults()
{
    // The bodies are added by hand because PdfAddPageTree() always writes matching Parent and Kids
    // links. The catalog is object 1, so the first body in each list is object 2, the root that
    // Pages names.
    auto file = [](const std::vector<std::string>& bodies) {
        PdfObjects objects;
        for (const std::string& body : bodies)
            objects.add(body);
        objects.catalog("/Pages @2");
        return objects.build();
    };
    return {
        // 3's Parent is 4, whose Parent is 3; 2 lists 3.
        {"parent cycle", file({"<< /Type /Pages /Kids [@3] /Count 1 >>",
                               "<< /Type /Page /Parent @4 >>",
                               "<< /Type /Pages /Parent @3 /Kids [@3] /Count 1 >>"})},
        // 3 lists 2, its own parent; Count 0 makes the open recount.
        {"kids name an ancestor", file({"<< /Type /Pages /Kids [@3] /Count 0 >>",
                                        "<< /Type /Pages /Parent @2 /Kids [@2 @4] /Count 0 >>",
                                        "<< /Type /Page /Parent @3 >>"})},
        // 3 holds no page and counts 1; 4 is the one page.
        {"subtree without pages", file({"<< /Type /Pages /Kids [@3 @4] /Count 0 >>",
                                        "<< /Type /Pages /Parent @2 /Kids [@5] /Count 1 >>",
                                        "<< /Type /Page /Parent @2 >>",
                                        "<< /Type /Pages /Parent @3 /Kids [] /Count 0 >>"})},
        // The root claims 3 pages; its kids count 1.
        {"index past the kids", file({"<< /Type /Pages /Kids [@3] /Count 3 >>",
                                      "<< /Type /Page /Parent @2 >>"})},
        // 3 lists itself, with a Count that leads every descent back into it.
        {"kid names itself", file({"<< /Type /Pages /Kids [@3] /Count 2 >>",
                                   "<< /Type /Pages /Parent @3 /Kids [@3] /Count 2 >>"})},
    };
}
