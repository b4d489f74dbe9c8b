#include "serve/exposition_negotiation.h"

#include "serve/http_token.h"

#include <optional>
#include <string>

namespace kelvix::host::serve {
namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads one media range at a time off the list; every step either moves on
// or fails, so a malformed range is skipped up to the next comma that is
// not inside a quoted string, and the ranges after it still count.
class range_reader {
public:
    explicit range_reader(std::string_view list) : text_(list) {}

    bool at_end() const { return at_ >= text_.size(); }

    void skip_space()
    {
        while (!at_end() && (text_[at_] == ' ' || text_[at_] == '\t'))
            ++at_;
    }
    bool next_is(char c) const { return !at_end() && text_[at_] == c; }
    bool take(char c)
    {
        if (at_end() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }
    // A token, in lower case (type, subtype and parameter names are
    // case-insensitive); empty when there is none here.
    std::string token()
    {
        std::string word;
        while (!at_end() && is_token_char(text_[at_]))
            word += lower(text_[at_++]);
        return word;
    }
    // A parameter's value: a token (kept as written) or a quoted string.
    std::optional<std::string> value()
    {
        if (!take('"')) {
            std::string word;
            while (!at_end() && is_token_char(text_[at_]))
                word += text_[at_++];
            return word.empty() ? std::nullopt : std::optional<std::string>(word);
        }
        std::string word;
        while (!at_end()) {
            const char c = text_[at_++];
            if (c == '"')
                return word;
            if (c == '\\') {
                if (at_end())
                    return std::nullopt;
                word += text_[at_++];
            } else if (c == '\t' || c == ' ' || c == '!' || (c >= '#' && c != '\x7f')) {
                word += c; // qdtext (bytes from 0x80 are obs-text)
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt; // unterminated
    }
    // Past the rest of a malformed range and its comma.
    void skip_range()
    {
        bool quoted = false;
        while (!at_end()) {
            const char c = text_[at_++];
            if (quoted && c == '\\' && !at_end())
                ++at_;
            else if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                return;
        }
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// "0", "0.5", "1.000": a weight in thousandths; nothing for anything else.
std::optional<int> weight(const std::string& text)
{
    if (text.empty() || (text[0] != '0' && text[0] != '1'))
        return std::nullopt;
    if (text.size() == 1)
        return text[0] == '1' ? 1000 : 0;
    if (text[1] != '.' || text.size() > 5)
        return std::nullopt;
    int thousandths = 0, scale = 100;
    for (std::size_t i = 2; i < text.size(); ++i, scale /= 10) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        thousandths += (text[i] - '0') * scale;
    }
    if (text[0] == '1')
        return thousandths == 0 ? std::optional<int>(1000) : std::nullopt;
    return thousandths;
}

struct media_range {
    std::string type, subtype;
    std::optional<std::string> version;
    int weight = 1000;
};

// One media range with its parameters, up to its comma; nothing when it is
// malformed. A "q" anywhere among the parameters is its weight.
std::optional<media_range> read_range(range_reader& in)
{
    media_range range;
    range.type = in.token();
    if (range.type.empty() || !in.take('/'))
        return std::nullopt;
    range.subtype = in.token();
    if (range.subtype.empty() || (range.type == "*" && range.subtype != "*"))
        return std::nullopt;
    bool weighted = false;
    for (;;) {
        in.skip_space();
        if (in.at_end() || in.take(','))
            return range;
        if (!in.take(';'))
            return std::nullopt;
        in.skip_space();
        if (in.at_end() || in.take(','))
            return range; // an empty parameter
        if (in.next_is(';'))
            continue; // likewise
        const std::string name = in.token();
        if (name.empty() || !in.take('='))
            return std::nullopt;
        const std::optional<std::string> value = in.value();
        if (!value)
            return std::nullopt;
        if (name == "q") {
            const std::optional<int> w = weight(*value);
            if (!w || weighted)
                return std::nullopt;
            range.weight = *w;
            weighted = true;
        } else if (name == "version") {
            if (range.version)
                return std::nullopt; // two versions: which one?
            range.version = *value;
        } // charset, escaping and the like change nothing here
    }
}

struct representation {
    const char* type;
    const char* subtype;
    const char* version;
};

constexpr representation openmetrics{"application", "openmetrics-text", "1.0.0"};
constexpr representation prometheus_text{"text", "plain", "0.0.4"};

// How closely `range` names `r`: 0 for */*, 1 for type/*, 2 for the media
// type, 3 for it with the right version; nothing when it does not.
std::optional<int> closeness(const media_range& range, const representation& r)
{
    if (range.type == "*")
        return 0;
    if (range.type != r.type)
        return std::nullopt;
    if (range.subtype == "*")
        return 1;
    if (range.subtype != r.subtype)
        return std::nullopt;
    if (!range.version)
        return 2;
    return *range.version == r.version ? std::optional<int>(3) : std::nullopt;
}

// The weight the list gives `r`: that of the closest range naming it (the
// heaviest of equally close ones), and how close that is.
struct acceptance {
    int closeness = -1; // -1: no range names it
    int weight = 0;
};

void weigh(acceptance& a, const media_range& range, const representation& r)
{
    const std::optional<int> c = closeness(range, r);
    if (!c || *c < a.closeness)
        return;
    if (*c > a.closeness)
        a = {*c, range.weight};
    else if (range.weight > a.weight)
        a.weight = range.weight;
}

} // namespace

exposition_format negotiated_exposition(std::string_view accept)
{
    acceptance om, text;
    range_reader in(accept);
    while (!in.at_end()) {
        in.skip_space();
        if (in.take(','))
            continue; // an empty element of the list
        if (in.at_end())
            break;
        const std::optional<media_range> range = read_range(in);
        if (!range) {
            in.skip_range();
            continue;
        }
        weigh(om, *range, openmetrics);
        weigh(text, *range, prometheus_text);
    }
    // Named, not refused, and not less wanted than the old text.
    const bool named = om.closeness >= 2;
    if (named && om.weight > 0 && om.weight >= text.weight)
        return exposition_format::openmetrics;
    return exposition_format::prometheus_text;
}

} // namespace kelvix::host::serve
