#include "program_manifest.hpp"

#include <expat.h>

#include <memory>
#include <vector>

namespace {

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// Where each requestedExecutionLevel start tag lies in the text.
struct TagSpan {
    std::size_t at;
    std::size_t length;
};

constexpr std::string_view element_name = "requestedExecutionLevel";

// Names arrive as "namespace-URI requestedExecutionLevel", or bare when the
// element has no namespace.
bool is_level_element(std::string_view name)
{
    std::size_t space = name.rfind(' ');
    return name.substr(space == std::string_view::npos ? 0 : space + 1) == element_name;
}

// What a parse gathers: the requestedExecutionLevel start tags, and the
// line of a document type declaration, 0 when there is none.
struct Findings {
    std::vector<TagSpan> tags;
    XML_Size doctype_line = 0;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**)
{
    auto* parser = static_cast<XML_Parser>(data);
    if (!is_level_element(name))
        return;
    auto* findings = static_cast<Findings*>(XML_GetUserData(parser));
    findings->tags.push_back({static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)),
                              static_cast<std::size_t>(XML_GetCurrentByteCount(parser))});
}

// Windows' manifest parser takes no DOCTYPE: a program whose manifest has
// one does not start. The parse stops there.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* parser = static_cast<XML_Parser>(data);
    static_cast<Findings*>(XML_GetUserData(parser))->doctype_line = XML_GetCurrentLineNumber(parser);
    XML_StopParser(parser, XML_FALSE);
}

// Parses text whole. Empty when it is well-formed XML without a document
// type declaration, findings then holding the requestedExecutionLevel start
// tags; otherwise what is wrong, as manifest_problem says it.
std::string parse(std::string_view text, Findings& findings)
{
    Parser parser(XML_ParserCreateNS(nullptr, ' '));
    if (!parser)
        return "is not well-formed XML: out of memory";
    XML_SetUserData(parser.get(), &findings);
    XML_UseParserAsHandlerArg(parser.get());
    XML_SetStartElementHandler(parser.get(), on_start);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    if (text.size() > 0x7FFFFFFF)
        return "is not well-formed XML: too large";
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) ==
        XML_STATUS_OK)
        return {};
    if (findings.doctype_line != 0)
        return "has a document type declaration: line " + std::to_string(findings.doctype_line) +
               ": Windows takes no DOCTYPE in a manifest";
    return "is not well-formed XML: line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
           ": " + XML_ErrorString(XML_GetErrorCode(parser.get()));
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value of the level attribute inside one start tag: its position and
// length in tag, between the quotes.
bool find_level_value(std::string_view tag, std::size_t& at, std::size_t& length)
{
    constexpr std::string_view attribute = "level";
    for (std::size_t i = 1; i + attribute.size() < tag.size(); i++) {
        if (!is_space(tag[i - 1]) || tag.substr(i, attribute.size()) != attribute)
            continue;
        std::size_t k = i + attribute.size();
        while (k < tag.size() && is_space(tag[k]))
            k++;
        if (k >= tag.size() || tag[k] != '=')
            continue;
        k++;
        while (k < tag.size() && is_space(tag[k]))
            k++;
        if (k >= tag.size() || (tag[k] != '"' && tag[k] != '\''))
            continue;
        std::size_t end = tag.find(tag[k], k + 1);
        if (end == std::string_view::npos)
            return false;
        at = k + 1;
        length = end - at;
        return true;
    }
    return false;
}

}  // namespace

bool is_execution_level(std::string_view level)
{
    return level == "asInvoker" || level == "highestAvailable" || level == "requireAdministrator";
}

std::string manifest_problem(std::string_view text)
{
    Findings unused;
    return parse(text, unused);
}

LevelStatus set_execution_level(std::string& manifest, std::string_view level)
{
    Findings findings;
    if (!parse(manifest, findings).empty())
        return LevelStatus::not_well_formed;
    const std::vector<TagSpan>& tags = findings.tags;
    if (tags.empty())
        return LevelStatus::no_element;
    // From the last tag back, so that earlier positions stay valid.
    for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
        std::size_t at = 0;
        std::size_t length = 0;
        if (it->at > manifest.size() ||
            !find_level_value(std::string_view(manifest).substr(it->at, it->length), at, length))
            return LevelStatus::no_level_attribute;
        manifest.replace(it->at + at, length, level);
    }
    return LevelStatus::ok;
}
