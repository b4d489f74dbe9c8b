// Which form /metrics answers with, from the Accept header alone: what real
// scrapers send, weights, wildcards, and headers no parser should trust.
#include "serve/exposition_negotiation.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvix::host::serve {
namespace {

// Short names for the two outcomes, so that the last column of the table below stays readable.
constexpr exposition_format om = exposition_format::openmetrics;
constexpr exposition_format text = exposition_format::prometheus_text;

// The table expects OpenMetrics when a well-formed range naming it has a weight above 0 and no
// less than the weight the header gives the text format. Otherwise the text is expected, even from
// a header that accepts neither. Some cases tell close readings apart: in
// text/plain;q=9,application/openmetrics-text;q=0.1, cutting the 9 down to 1 would let the text
// win, and dropping that range whole leaves OpenMetrics at 0.1.
TEST(exposition_negotiation, picks_openmetrics_only_when_asked_for_it_first)
{
    // The label is there for failure output; chosen is the expected form, compared with the result
    // for accept.
    struct accept_case {
        const char* label;
        std::string accept;
        exposition_format chosen;
    };
    const accept_case cases[] = {
        // What scrapers send.
        {"no Accept", "", text},
        {"Prometheus 2.x",
         "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
         "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         om},
        {"Prometheus 3 with its escaping parameter",
         "application/openmetrics-text;version=1.0.0;escaping=allow-utf-8,text/plain;version=0.0.4;q=0.5", om},
        {"the text format first", "text/plain;version=0.0.4;q=1,application/openmetrics-text;version=1.0.0;q=0.5",
         text},
        {"curl", "*/*", text},
        {"no version", "application/openmetrics-text", om},
        {"another version only", "application/openmetrics-text;version=0.0.1", text},
        {"another text version only", "text/plain;version=0.0.3", text},
        {"case and spaces", " Application/OpenMetrics-Text ; VERSION=1.0.0 ; Q=0.8 , text/plain ; q=0.7 ", om},
        {"a quoted version", "application/openmetrics-text;version=\"1.0.0\"", om},
        {"q before the version", "application/openmetrics-text;q=0.9;version=1.0.0,text/plain;q=0.8", om},
        {"other parameters", "application/openmetrics-text;charset=utf-8;foo=bar", om},
        // Weights.
        {"q=0 refuses it", "application/openmetrics-text;q=0", text},
        {"q=0.000 refuses it", "application/openmetrics-text;q=0.000,text/plain;q=0.001", text},
        {"the smallest weight still counts", "application/openmetrics-text;q=0.001,text/plain;q=0", om},
        {"the text weighs more", "application/openmetrics-text;q=0.5,text/plain;q=0.6", text},
        {"a tie goes to what was named", "application/openmetrics-text;q=0.5,text/plain;q=0.5", om},
        {"order does not matter", "text/plain;q=0.5,application/openmetrics-text;q=0.6", om},
        {"the closest range decides", "application/openmetrics-text;version=1.0.0;q=0,application/openmetrics-text",
         text},
        {"the closest range decides, the other way",
         "application/openmetrics-text;q=0,application/openmetrics-text;version=1.0.0;q=0.1", om},
        // Wildcards never ask for OpenMetrics, but weigh the text.
        {"application/*", "application/*", text},
        {"*/* outweighs it", "application/openmetrics-text;q=0.2,*/*;q=0.9", text},
        {"text/* below it", "application/openmetrics-text;q=0.2,text/*;q=0.1", om},
        {"*/* does not undo a refusal of the text", "text/plain;q=0,*/*;q=1,application/openmetrics-text;q=0.3", om},
        // Malformed ranges are skipped; the others still count.
        {"a weight above 1", "application/openmetrics-text;q=1.5", text},
        {"a weight of 1.001", "application/openmetrics-text;q=1.001", text},
        {"four decimals", "application/openmetrics-text;q=0.0001", text},
        {"a word for a weight", "application/openmetrics-text;q=high", text},
        {"a negative weight", "application/openmetrics-text;q=-1", text},
        {"two weights", "application/openmetrics-text;q=0.5;q=1", text},
        {"two versions", "application/openmetrics-text;version=0.0.1;version=1.0.0", text},
        {"a parameter without a value", "application/openmetrics-text;version", text},
        {"an empty value", "application/openmetrics-text;version=", text},
        {"no subtype", "application/", text},
        {"no slash", "openmetrics-text", text},
        {"a wildcard type with a subtype", "*/openmetrics-text", text},
        {"a space for a semicolon", "application/openmetrics-text q=1", text},
        {"junk after a quoted value", "application/openmetrics-text;version=\"1.0.0\"x", text},
        {"an unterminated quote swallows the rest", "text/plain;x=\"a, application/openmetrics-text", text},
        {"a bad range before a good one", "}{garbage;;=, application/openmetrics-text", om},
        {"a bad weight before a good range", "text/plain;q=9,application/openmetrics-text;q=0.1", om},
        {"empty parameters are no harm", "application/openmetrics-text;;version=1.0.0;", om},
        {"empty elements", ",, ,application/openmetrics-text,,", om},
        {"a quoted comma stays in its range", "text/html;x=\"a,text/plain\",application/openmetrics-text", om},
        {"an escaped quote", "text/html;x=\"\\\",text/plain\",application/openmetrics-text;q=0.5", om},
        {"bytes above ASCII", "application/openmetrics-text\xC3\xA9,text/plain", text},
        {"nothing but separators", ";,;/,", text},
    };
    for (const accept_case& c : cases) {
        // The trace lasts for one pass of the loop, so a failure carries the label of its own case
        // and no other.
        SCOPED_TRACE(c.label);
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, so one run
        // shows every header that is read wrongly. The header is printed as well, since the label
        // does not spell it out.
        EXPECT_EQ(negotiated_exposition(c.accept), c.chosen) << c.accept;
    }
}

} // namespace
} // namespace kelvix::host::serve
