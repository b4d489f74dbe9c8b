// Text from outside (kernel labels, planted descriptions, a plugin's names)
// on its way out: as valid UTF-8 for machine formats, and harmless on a
// terminal for people. Shared by kelvix-host and kelvix-sfpublish, so that
// both show the same bytes the same way.
#pragma once

#include <string>
#include <string_view>

namespace kelvix::display {

// `bytes` as UTF-8: each ill-formed sequence (a stray continuation byte, a
// truncated sequence, an overlong form, a surrogate, beyond U+10FFFF) becomes
// one U+FFFD per maximal subpart, as Unicode recommends; valid text,
// controls included, is kept as it is.
std::string valid_utf8(std::string_view bytes);

// `bytes` for a terminal: valid UTF-8 with nothing a terminal acts on. C0
// controls (tab and newline included), DEL and every byte of an ill-formed
// sequence show as \xHH; C1 controls and the bidirectional controls
// (U+061C, U+200E/F, U+202A-U+202E, U+2066-U+2069) as \uHHHH. A NUL is
// shown like any other control, so nothing after it is lost.
std::string terminal_safe(std::string_view bytes);

} // namespace kelvix::display
