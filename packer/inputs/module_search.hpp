// Finding modules along Lua's search paths: templates separated by ";",
// each "?" in a template standing for the module name with every "." made
// a directory separator, the first template that names an existing file
// winning, as in the engine's searchers.
#pragma once

#include "../shared/path_templates.hpp"

#include <string>
#include <string_view>
#include <vector>

// The file a template names for a module, with separator between the
// steps of a dotted name.
std::string template_file(std::string_view tmpl, std::string_view module, char separator);

// Whether a template names the init script of a package ("?/init.lua"):
// after its "?" come a separator and "init." and no other separator.
bool names_package_init(std::string_view tmpl);

struct FoundFile {
    std::string path;          // empty: none of the templates names a file
    std::string tmpl;          // the template that named it
};

// The first existing file that the templates name for a module. Templates
// without "?" name no particular module and are passed over.
FoundFile find_module_file(const std::vector<std::string>& templates, std::string_view module, char separator);

// The names of the modules beginning with prefix (followed by at least one
// more byte) that the templates name existing files for, in byte order,
// each once. A file is left out when an exclude pattern matches its path
// below the folder of its template ("a/b.lua" for "/usr/share/lua/5.1/"
// and "/usr/share/lua/5.1/?.lua"), with "/" between steps.
std::vector<std::string> modules_under_prefix(const std::vector<std::string>& templates, std::string_view prefix,
                                              const std::vector<std::string>& excludes, char separator);
