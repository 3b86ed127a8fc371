#include "soap_pieces.h"

#include <libxml/entities.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zelfuzz {

namespace {

enum class Kind {
    Open,       // an opening tag, left open for attributes; closed by '/' or at the end
    Markup,     // written as it stands (a whole element, a reference, a comment ...)
    Attribute,  // an attribute of the tag left open, or text when none is
    Close,      // the innermost open element's closing tag
    CloseAll,   // every open element's closing tag: what follows is after the root
    Text,       // the slot's bytes, escaped
    Raw,        // written with its slot's bytes as they are
    Nul,        // a NUL byte
};

// In a piece's text: {s} is the SOAP envelope prefix in use ("soap:", "S:",
// "" under a default namespace), {z} the query namespace's; {S} and {Z} the
// same as the name part of their declaration (":soap", ""); % a slot.
struct Piece {
    char code;
    Kind kind;
    const char *text;
    const char *soap = nullptr;  // the envelope prefix inside this element, when it sets one
    const char *zel = nullptr;   // the query prefix inside this element, when it sets one
};

#define ZEL_SOAP_NS "http://schemas.xmlsoap.org/soap/envelope/"
#define ZEL_QUERY_NS "urn:zel:query:1"

const Piece kPieces[] = {
    // The envelope's opening, in the namespace forms that matter.
    {'E', Kind::Open,
     "<soap:Envelope xmlns:soap=\"" ZEL_SOAP_NS "\" xmlns:zel=\"" ZEL_QUERY_NS "\"",
     "soap:", "zel:"},
    {'e', Kind::Open, "<soap:Envelope xmlns:soap=\"" ZEL_SOAP_NS "\"", "soap:", nullptr},
    {'D', Kind::Open, "<Envelope xmlns=\"" ZEL_SOAP_NS "\"", "", nullptr},
    {'P', Kind::Open, "<S:Envelope xmlns:S=\"" ZEL_SOAP_NS "\" xmlns:q=\"" ZEL_QUERY_NS "\"",
     "S:", "q:"},
    {'Z', Kind::Open, "<soap:Envelope xmlns:soap=\"" ZEL_SOAP_NS "\" xmlns=\"" ZEL_QUERY_NS "\"",
     "soap:", ""},
    {'W', Kind::Open,
     "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
     "xmlns:zel=\"" ZEL_QUERY_NS "\"",
     "soap:", "zel:"},
    {'w', Kind::Open, "<soap:Envelope xmlns:soap=\"" ZEL_SOAP_NS "\" xmlns:zel=\"urn:zel:query:2\"",
     "soap:", "zel:"},
    {'N', Kind::Open, "<Envelope", "", nullptr},
    // Namespace declarations for the prefixes in use, on the tag left open.
    {'X', Kind::Attribute, " xmlns{S}=\"" ZEL_SOAP_NS "\""},
    {'x', Kind::Attribute, " xmlns{Z}=\"" ZEL_QUERY_NS "\""},
    // Header and Body.
    {'H', Kind::Open, "<{s}Header"},
    {'h', Kind::Markup, "<{s}Header/>"},
    {'i', Kind::Markup, "<h:T xmlns:h=\"urn:h\">%</h:T>"},
    {'M', Kind::Markup, "<h:T xmlns:h=\"urn:h\" {s}mustUnderstand=\"1\"/>"},
    {'m', Kind::Attribute, " {s}mustUnderstand=\"%\""},
    {'B', Kind::Open, "<{s}Body"},
    {'b', Kind::Markup, "<{s}Body/>"},
    // Operations and answers.
    {'S', Kind::Open, "<{z}Select"},
    {'q', Kind::Open, "<{z}sql"},
    {'A', Kind::Open, "<{z}Authorize"},
    {'p', Kind::Open, "<{z}permission"},
    {'R', Kind::Open, "<{z}SelectResponse"},
    {'r', Kind::Open, "<{z}Row"},
    {'Y', Kind::Open, "<{z}AuthorizeResponse"},
    {'y', Kind::Open, "<{z}allowed"},
    {'F', Kind::Markup,
     "<{s}Fault><faultcode>{s}Client</faultcode><faultstring>%</faultstring></{s}Fault>"},
    {'f', Kind::Open, "<{s}Fault"},
    {'g', Kind::Open, "<faultstring"},
    // Columns, by the names the plug-in asks for.
    {'n', Kind::Open, "<NODE"},
    {'t', Kind::Open, "<THRUNODE"},
    {'d', Kind::Open, "<PRODUCT"},
    {'o', Kind::Open, "<HOSTADDR"},
    {'k', Kind::Open, "<NM"},
    {'v', Kind::Open, "<VXONLINE"},
    {'V', Kind::Open, "<VERSION"},
    {'0', Kind::Open, "<RETVAL"},
    {'1', Kind::Open, "<RETMSGID"},
    {'2', Kind::Open, "<RETMSGPARM"},
    {'O', Kind::Markup, "<HOSTADDR>%<NM>%</NM></HOSTADDR>"},
    {'K', Kind::Markup, "<HOSTADDR>%&lt;NM&gt;%&lt;/NM&gt;</HOSTADDR>"},
    // Text and references.
    {'T', Kind::Text, "%"},
    {'U', Kind::Raw, "%"},
    {'&', Kind::Markup, "&amp;"},
    {'<', Kind::Markup, "&lt;"},
    {'>', Kind::Markup, "&gt;"},
    {'\'', Kind::Markup, "&apos;"},
    {'"', Kind::Markup, "&quot;"},
    {'#', Kind::Markup, "&#0;"},
    {'$', Kind::Markup, "&#x41;"},
    {'j', Kind::Markup, "&#13;"},
    {';', Kind::Markup, "&x;"},
    {'L', Kind::Markup, "&lt;NM&gt;"},
    {'l', Kind::Markup, "&lt;/NM&gt;"},
    {'@', Kind::Nul, ""},
    {' ', Kind::Markup, "\n  "},
    {'=', Kind::Attribute, " a=\"%\""},
    // What a document may hold around its elements.
    {'!', Kind::Markup, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
    {'G', Kind::Markup, "<!DOCTYPE e [<!ENTITY x \"SELECT 1\">]>"},
    {'C', Kind::Markup, "<!-- c -->"},
    {'?', Kind::Markup, "<?pi x?>"},
    {'[', Kind::Raw, "<![CDATA[%]]>"},
    {'Q', Kind::Open, "<x"},
    {'J', Kind::Markup, "<x/>"},
    {']', Kind::Markup, "</x>"},
    {'/', Kind::Close, ""},
    {',', Kind::CloseAll, ""},
};

#undef ZEL_SOAP_NS
#undef ZEL_QUERY_NS

constexpr size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

// The piece each byte picks.
const std::array<const Piece *, 256> &pieceOf() {
    static const std::array<const Piece *, 256> table = [] {
        std::array<const Piece *, 256> made{};
        for (size_t b = 0; b < made.size(); ++b) {
            made[b] = &kPieces[b % kPieceCount];
        }
        std::array<bool, 256> coded{};
        for (const Piece &piece : kPieces) {
            const auto code = static_cast<unsigned char>(piece.code);
            if (coded[code]) {
                std::fprintf(stderr, "soap pieces: code '%c' given twice\n", piece.code);
                std::abort();
            }
            coded[code] = true;
            made[code] = &piece;
        }
        return made;
    }();
    return table;
}

// The slot's text as character data or an attribute value, by libxml2's own
// escaping (the slot holds no NUL: it ends at one).
std::string escaped(const std::string &text) {
    xmlChar *encoded =
        xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar *>(text.c_str()));
    if (encoded == nullptr) {
        std::fprintf(stderr, "soap pieces: out of memory escaping a slot\n");
        std::abort();
    }
    std::string out(reinterpret_cast<const char *>(encoded));
    xmlFree(encoded);
    return out;
}

// ":soap" for "soap:", "" for "".
std::string declared(const std::string &prefix) {
    return prefix.empty() ? std::string() : ":" + prefix.substr(0, prefix.size() - 1);
}

class Assembly {
  public:
    Assembly(const uint8_t *data, size_t size) : at_(data), end_(data + size) {}

    std::string document() {
        while (at_ < end_) {
            add(*pieceOf()[*at_++]);
        }
        closeAll();
        return out_;
    }

  private:
    struct Frame {
        std::string closing, soap, zel;
    };

    // The bytes up to the next NUL, which is passed over.
    std::string slot() {
        const uint8_t *start = at_;
        while (at_ < end_ && *at_ != 0) {
            ++at_;
        }
        std::string text(reinterpret_cast<const char *>(start), static_cast<size_t>(at_ - start));
        if (at_ < end_) {
            ++at_;
        }
        return text;
    }

    std::string expand(const char *text, bool raw) {
        std::string out;
        for (const char *c = text; *c != '\0'; ++c) {
            if (*c == '%') {
                out += raw ? slot() : escaped(slot());
            } else if (c[0] == '{' && c[1] != '\0' && c[2] == '}') {
                switch (c[1]) {
                    case 's':
                        out += soap_;
                        break;
                    case 'z':
                        out += zel_;
                        break;
                    case 'S':
                        out += declared(soap_);
                        break;
                    default:
                        out += declared(zel_);
                        break;
                }
                c += 2;
            } else {
                out += *c;
            }
        }
        return out;
    }

    void finishTag() {
        if (tagOpen_) {
            out_ += '>';
            tagOpen_ = false;
        }
    }

    void close() {
        if (frames_.empty()) {
            return;
        }
        if (tagOpen_) {
            out_ += "/>";
            tagOpen_ = false;
        } else {
            out_ += frames_.back().closing;
        }
        soap_ = frames_.back().soap;
        zel_ = frames_.back().zel;
        frames_.pop_back();
    }

    void closeAll() {
        while (!frames_.empty()) {
            close();
        }
        finishTag();
    }

    void add(const Piece &piece) {
        if (piece.kind == Kind::Attribute) {
            out_ += expand(piece.text, false);
            return;
        }
        if (piece.kind == Kind::Close) {
            close();
            return;
        }
        if (piece.kind == Kind::CloseAll) {
            closeAll();
            return;
        }
        finishTag();
        switch (piece.kind) {
            case Kind::Open: {
                const std::string tag = expand(piece.text, false);
                const size_t nameEnd = tag.find(' ');
                frames_.push_back({"</" + tag.substr(1, nameEnd - 1) + ">", soap_, zel_});
                out_ += tag;
                tagOpen_ = true;
                soap_ = piece.soap ? piece.soap : soap_;
                zel_ = piece.zel ? piece.zel : zel_;
                break;
            }
            case Kind::Raw:
                out_ += expand(piece.text, true);
                break;
            case Kind::Nul:
                out_ += '\0';
                break;
            default:
                out_ += expand(piece.text, false);
                break;
        }
    }

    const uint8_t *at_;
    const uint8_t *end_;
    std::string out_;
    bool tagOpen_ = false;
    std::vector<Frame> frames_;
    std::string soap_ = "soap:";
    std::string zel_ = "zel:";
};

}  // namespace

std::string soapFromPieces(const uint8_t *data, size_t size) {
    return Assembly(data, size).document();
}

}  // namespace zelfuzz
