// HTTP's token characters (RFC 9110, 5.6.2): what a method, a header's
// name and a media type's parts are made of. Locale-free.
#pragma once

namespace kelvix::host::serve {

inline bool is_token_char(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
    }
}

} // namespace kelvix::host::serve
