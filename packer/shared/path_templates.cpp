/*
 * Splits a Lua search path into its templates, after replacing each ";;" with the default text
 * between semicolons.
 */
#include "path_templates.hpp"

std::vector<std::string> split_templates(std::string_view text, std::string_view default_text)
{
    std::string whole;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text.substr(i, 2) == ";;") {
            whole += ';';
            whole += default_text;
            whole += ';';
            i++;
        } else {
            whole += text[i];
        }
    }
    std::vector<std::string> templates;
    std::size_t start = 0;
    // With default "d", "a;;b" becomes "a;d;b", which gives a, d and b. The "<=" also takes the
    // piece after the last ";".
    while (start <= whole.size()) {
        std::size_t end = whole.find(';', start);
        if (end == std::string::npos)
            end = whole.size();
        if (end > start)
            templates.push_back(whole.substr(start, end - start));
        start = end + 1;
    }
    return templates;
}
