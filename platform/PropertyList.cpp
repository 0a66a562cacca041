/*
 * Converts between a list of strings and its XML property list text. The writer checks and escapes
 * each string character by character. The reader walks the text once with a single position, at_:
 * each parsing method consumes what it recognises and leaves the position behind it, or records a
 * reason and fails, which ends the whole read. Both directions share the UTF-8 decoder and the XML
 * character test, so they refuse the same characters.
 */
#include "platform/PropertyList.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

// The character range of XML 1.0: tab, line feed and carriage return are the sole controls below
// 0x20, and the gaps leave out the surrogates, 0xFFFE and 0xFFFF.
bool PlistIsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one UTF-8 sequence at `at`; its length, or 0 for an invalid one (overlong forms,
// surrogates and values above U+10FFFF included).
size_t PlistDecodeUtf8(std::string_view text, size_t at, uint32_t* out) {
    // The cast matters where char is signed: a byte such as 0xE2 would be negative and pass the
    // ASCII test below. The caller guarantees that `at` lies inside the text.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        *out = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    // The smallest value that needs this length; anything below it is an overlong form.
    uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above cannot start a sequence.
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 2 * 64 + 2 = 130,
        // then 130 * 64 + 44 = 8364, which is U+20AC.
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // C0 80 decodes to 0, below the least value 0x80 for two bytes, and is refused here.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *out = value;
    return length;
}

// The inverse of the decoder, without checks of its own: Reference tests the value first. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void PlistAppendUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// A recursive-descent reader of the one accepted form; `error` holds the first reason.
class PlistReader {
  public:
    // Holds a view, so the text must outlive the reader.
    explicit PlistReader(std::string_view text) : text_(text) {}

    // Each step that fails has already recorded its reason, so the early returns need not add one.
    // The declaration and the DOCTYPE are parsed just when their opening characters are present.
    std::optional<std::vector<std::string>> Read() {
        SkipSpace();
        if (Peek("<?xml") && !Declaration()) return std::nullopt;
        SkipSpace();
        if (Peek("<!DOCTYPE") && !Doctype()) return std::nullopt;
        SkipSpace();
        if (!PlistOpen()) return std::nullopt;
        SkipSpace();
        std::vector<std::string> strings;
        if (!Array(&strings)) return std::nullopt;
        SkipSpace();
        // The name and the '>' are taken apart so that whitespace between them is accepted.
        if (!Take("</plist")) return Fail("expected </plist>");
        SkipSpace();
        if (!Take(">")) return Fail("expected '>' closing </plist");
        SkipSpace();
        if (at_ != text_.size()) return Fail("content after </plist>");
        return strings;
    }

    const std::string& error() const { return error_; }

  private:
    std::nullopt_t Fail(const char* what) {
        // An earlier reason is kept, since it names the place where the read first went wrong.
        if (error_.empty()) {
            // Large enough for the nine fixed characters, the twenty digits of a 64-bit position
            // and the terminator.
            char where[32];
            std::snprintf(where, sizeof(where), " at byte %zu", at_);
            error_ = std::string(what) + where;
        }
        return std::nullopt;
    }

    // Fail for the callers that answer false.
    bool Bad(const char* what) {
        Fail(what);
        return false;
    }

    // Near the end substr yields fewer characters, and the comparison is false. It would throw for
    // a position past the end, so at_ must not exceed the text's size.
    bool Peek(std::string_view s) const { return text_.substr(at_, s.size()) == s; }
    bool Take(std::string_view s) {
        if (!Peek(s)) return false;
        at_ += s.size();
        return true;
    }
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Answers whether anything was skipped, which Declaration and PlistOpen use to demand a
    // separator before an attribute.
    bool SkipSpace() {
        const size_t from = at_;
        while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
        return at_ != from;
    }
    static bool IsNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.' || c == ':';
    }

    // name = "value" (or 'value'); the value holds no '<' or '&'.
    bool Attribute(std::string* name, std::string* value) {
        const size_t from = at_;
        while (at_ < text_.size() && IsNameChar(text_[at_])) ++at_;
        if (at_ == from) return Bad("expected an attribute name");
        *name = std::string(text_.substr(from, at_ - from));
        SkipSpace();
        if (!Take("=")) return Bad("expected '=' after an attribute name");
        SkipSpace();
        if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\''))
            return Bad("expected a quoted attribute value");
        const char quote = text_[at_++];
        // The search is for the same quote that opened the value, so the other kind may appear
        // inside it.
        const size_t end = text_.find(quote, at_);
        if (end == std::string_view::npos) return Bad("unterminated attribute value");
        *value = std::string(text_.substr(at_, end - at_));
        if (value->find_first_of("<&") != std::string::npos)
            return Bad("markup in an attribute value");
        at_ = end + 1;
        return true;
    }

    bool Declaration() {
        // Steps over "<?xml", which Read has already matched.
        at_ += 5;
        bool sawVersion = false;
        while (true) {
            const bool spaced = SkipSpace();
            // Tested before the separator, because the end mark may follow an attribute directly
            // while another attribute may not: version="1.0"encoding="UTF-8" is refused.
            if (Take("?>")) break;
            if (!spaced) return Bad("expected space between declaration attributes");
            std::string name, value;
            if (!Attribute(&name, &value)) return false;
            if (name == "version") {
                if (value != "1.0") return Bad("XML version is not 1.0");
                sawVersion = true;
            } else if (name == "encoding") {
                std::string lower;
                // Folds ASCII letters alone, independent of the locale, so "UTF-8" and "utf-8"
                // both match.
                for (char c : value) lower.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                if (lower != "utf-8") return Bad("encoding is not UTF-8");
            } else if (name != "standalone") {
                return Bad("unknown attribute in the XML declaration");
            }
        }
        if (!sawVersion) return Bad("XML declaration without version");
        return true;
    }

    // <!DOCTYPE plist [PUBLIC "id" "uri" | SYSTEM "uri"]>, no internal subset.
    bool Doctype() {
        // Steps over "<!DOCTYPE", matched by Read.
        at_ += 9;
        if (!SkipSpace() || !Take("plist")) return Bad("DOCTYPE is not plist");
        SkipSpace();
        int literals = 0;
        if (Take("PUBLIC")) {
            literals = 2;
        } else if (Take("SYSTEM")) {
            literals = 1;
        }
        // The literals are skipped without being interpreted; a PUBLIC id and its uri are two, a
        // SYSTEM uri is one.
        for (int i = 0; i < literals; ++i) {
            SkipSpace();
            if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\''))
                return Bad("expected a quoted DOCTYPE literal");
            const char quote = text_[at_++];
            const size_t end = text_.find(quote, at_);
            if (end == std::string_view::npos) return Bad("unterminated DOCTYPE literal");
            at_ = end + 1;
        }
        SkipSpace();
        // An internal subset fails here, as its '[' is not '>'. No entity can therefore be
        // declared, and the fixed table in Reference is complete.
        if (!Take(">")) return Bad("unexpected DOCTYPE content");
        return true;
    }

    bool PlistOpen() {
        if (!Take("<plist")) return Bad("expected <plist>");
        while (true) {
            const bool spaced = SkipSpace();
            if (Take(">")) return true;
            if (!spaced) return Bad("malformed <plist> tag");
            std::string name, value;
            if (!Attribute(&name, &value)) return false;
            if (name != "version" || value != "1.0")
                return Bad("plist attribute other than version 1.0");
        }
    }

    // "<name" [space] ">" or "/>"; answers 1 for an open tag, 2 for an empty one, 0 on failure.
    int OpenTag(std::string_view name) {
        if (!Take("<") || !Take(name)) {
            Fail("expected an element");
            return 0;
        }
        SkipSpace();
        if (Take(">")) return 1;
        if (Take("/>")) return 2;
        Fail("unexpected content in a tag");
        return 0;
    }

    bool CloseTag(std::string_view name) {
        if (!Take("</") || !Take(name)) return Bad("expected a closing tag");
        SkipSpace();
        if (!Take(">")) return Bad("malformed closing tag");
        return true;
    }

    // Appends to `strings` as it goes, so on failure the vector holds a partial list, which Read
    // discards.
    bool Array(std::vector<std::string>* strings) {
        const int kind = OpenTag("array");
        if (kind == 0) return false;
        if (kind == 2) return true;
        while (true) {
            SkipSpace();
            if (Peek("</")) return CloseTag("array");
            // The character after "<string" must end the name, so that a longer name such as
            // "<strings>" is reported as a foreign element. The size test comes first to keep the
            // index inside the text.
            if (!Peek("<string") || !(at_ + 7 < text_.size()) ||
                !(IsSpace(text_[at_ + 7]) || text_[at_ + 7] == '>' || text_[at_ + 7] == '/'))
                return Bad("array element other than a string");
            const int string = OpenTag("string");
            if (string == 0) return false;
            // Added before the content is read, so "<string/>" and "<string></string>" both yield
            // an empty string.
            strings->emplace_back();
            if (string == 2) continue;
            if (!Text(&strings->back())) return false;
            // Text stops at any '<', so a comment, CDATA section or nested element inside a string
            // fails here.
            if (!CloseTag("string")) return false;
        }
    }

    bool Reference(std::string* out) {
        // at_ stands on the '&'. A missing or distant ';' ends the read, so a long search happens
        // at most once and the work stays linear.
        const size_t end = text_.find(';', at_);
        if (end == std::string_view::npos || end - at_ > 12) return Bad("malformed reference");
        const std::string_view name = text_.substr(at_ + 1, end - at_ - 1);
        // Moves on before the name is judged, so the reasons below give the position after the
        // ';'.
        at_ = end + 1;
        static constexpr struct {
            std::string_view name;
            char c;
        } kEntities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& entity : kEntities) {
            if (name == entity.name) {
                out->push_back(entity.c);
                return true;
            }
        }
        if (name.size() < 2 || name[0] != '#') return Bad("unknown entity");
        // XML takes a lowercase 'x' alone; "&#X41;" goes on as decimal and fails at the 'X'.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return Bad("empty character reference");
        uint32_t value = 0;
        for (char c : digits) {
            uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return Bad("bad digit in a character reference");
            }
            // For "&#x41;" the value goes 4, then 4 * 16 + 1 = 65, the letter A.
            value = value * (hex ? 16 : 10) + digit;
            // Checked after each digit: the value stays at or below 0x10FFFF before the next
            // multiplication, so 32 bits cannot overflow however many digits follow.
            if (value > 0x10FFFF) return Bad("character reference out of range");
        }
        if (!PlistIsXmlChar(value)) return Bad("reference to a non-XML character");
        // Appended directly, past the line-end handling in Text, so "&#13;" stays a carriage
        // return.
        PlistAppendUtf8(value, out);
        return true;
    }

    // Character data up to the next '<'; line ends are normalized as XML does.
    bool Text(std::string* out) {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '<') return true;
            if (c == '&') {
                if (!Reference(out)) return false;
                continue;
            }
            // Looks back in the source rather than the output, so "]]&gt;" is accepted while a
            // literal "]]>" is not.
            if (c == '>' && at_ >= 2 && text_.substr(at_ - 2, 2) == "]]")
                return Bad("']]>' in text");
            if (c == '\r') {
                out->push_back('\n');
                // A CR LF pair counts as one line end: "a\r\nb" reads as "a\nb", and a lone CR
                // also becomes one line feed.
                at_ += (at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ? 2 : 1;
                continue;
            }
            uint32_t code = 0;
            const size_t length = PlistDecodeUtf8(text_, at_, &code);
            if (length == 0) return Bad("invalid UTF-8");
            if (!PlistIsXmlChar(code)) return Bad("control character in text");
            out->append(text_.substr(at_, length));
            at_ += length;
        }
        return Bad("unterminated string");
    }

    std::string_view text_;
    size_t at_ = 0;
    std::string error_;
};

}  // namespace

// Builds the whole text in memory and drops it at the first refused character, so a caller gets
// either a complete list or none.
std::optional<std::string> WriteStringArrayPropertyList(const std::vector<std::string>& strings,
                                                        std::string* reason) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist>\n"
        "<plist version=\"1.0\">\n";
    out += strings.empty() ? "<array/>\n" : "<array>\n";
    for (size_t index = 0; index < strings.size(); ++index) {
        const std::string& s = strings[index];
        // The tab stands outside the element, where the reader skips it, so it does not become
        // part of the string.
        out += "\t<string>";
        for (size_t at = 0; at < s.size();) {
            uint32_t code = 0;
            const size_t length = PlistDecodeUtf8(s, at, &code);
            // Short-circuit order matters: `code` is set just when the length is not 0.
            if (length == 0 || !PlistIsXmlChar(code)) {
                if (reason) {
                    char what[96];
                    std::snprintf(what, sizeof(what), "string %zu holds %s at byte %zu", index,
                                  length == 0 ? "invalid UTF-8" : "a control character", at);
                    *reason = what;
                }
                return std::nullopt;
            }
            switch (code) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                // Escaping each '>' also keeps "]]>" out of the text, which the reader refuses.
                case '>':
                    out += "&gt;";
                    break;
                case '\r':
                    out += "&#13;";
                    break;
                default:
                    // Copies the original bytes of the sequence, so multi-byte characters pass
                    // through unchanged.
                    out.append(s, at, length);
            }
            at += length;
        }
        out += "</string>\n";
    }
    if (!strings.empty()) out += "</array>\n";
    out += "</plist>\n";
    return out;
}

std::optional<std::vector<std::string>> ReadStringArrayPropertyList(std::string_view text,
                                                                    std::string* reason) {
    PlistReader reader(text);
    std::optional<std::vector<std::string>> strings = reader.Read();
    // On success `reason` is left as the caller had it.
    if (!strings && reason) *reason = reader.error();
    return strings;
}

}  // namespace platform
