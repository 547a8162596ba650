// Lua's search path templates: how a text splits into templates, which
// file a template names, the first existing one winning, and the modules
// found under a constant prefix.
#include "packer/inputs/module_search.hpp"

#include "tests/support/folder_test.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Strings = std::vector<std::string>;

// split_templates takes the path text and a default. Each ";;" is replaced in place by the
// default's templates, so "a/?.lua;;b/?.lua" becomes a/?.lua, D1/?.lua, D2/?.so, b/?.lua. A lone
// ";" at either end leaves no empty template.
TEST(SearchPath, SplitsAsTheEngineReadsIt)
{
    struct Row {
        const char* text;
        Strings templates;
    };
    const Row rows[] = {
        {"a/?.lua", {"a/?.lua"}},
        {"a/?.lua;b/?/init.lua", {"a/?.lua", "b/?/init.lua"}},
        {"a/?.lua;;", {"a/?.lua", "D1/?.lua", "D2/?.so"}},          // ";;": the default
        {";;a/?.lua", {"D1/?.lua", "D2/?.so", "a/?.lua"}},
        {"a/?.lua;;b/?.lua", {"a/?.lua", "D1/?.lua", "D2/?.so", "b/?.lua"}},
        {";a/?.lua;", {"a/?.lua"}},                                 // empty templates skipped
        {"", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(split_templates(row.text, "D1/?.lua;D2/?.so"), row.templates) << row.text;
}

TEST(SearchPath, NamesFilesAndPackageInits)
{
    // Every "?" becomes the module name with its dots turned into the given separator: "pl.List"
    // gives "pl/List", and "a.b" with '\\' gives "a\b". In "./?/?.lua" both marks are replaced.
    EXPECT_EQ(template_file("/usr/share/lua/5.1/?.lua", "pl.List", '/'), "/usr/share/lua/5.1/pl/List.lua");
    EXPECT_EQ(template_file("C:\\lua\\?.lua", "a.b", '\\'), "C:\\lua\\a\\b.lua");
    EXPECT_EQ(template_file("./?/?.lua", "x.y", '/'), "./x/y/x/y.lua");  // every "?"
    // The rows accept "?" followed by a separator and "init.lua" or "init.luac". They reject a
    // folder in between, "?init", and a template with no "?".
    EXPECT_TRUE(names_package_init("/usr/share/lua/5.1/?/init.lua"));
    EXPECT_TRUE(names_package_init("lib/?/init.luac"));
    EXPECT_FALSE(names_package_init("lib/?.lua"));
    EXPECT_FALSE(names_package_init("lib/?/sub/init.lua"));
    EXPECT_FALSE(names_package_init("lib/?init.lua"));
    EXPECT_FALSE(names_package_init("init.lua"));
}

class SearchFolder : public FolderTest {
protected:
    SearchFolder() : FolderTest("zemblor-search-") {}
    // at places a template inside the per-test folder dir from FolderTest.
    std::string at(const std::string& tmpl) const { return (dir / tmpl).string(); }
};

TEST_F(SearchFolder, TheFirstTemplateNamingAFileWins)
{
    touch("one/m.lua");
    touch("two/m.lua");
    touch("two/pkg/init.lua");
    // A folder named folder.lua fits "one/?.lua" for "folder" but must not count as a module file.
    fs::create_directories(dir / "one" / "folder.lua");  // a folder is no module file
    const Strings templates = {at("nowhere/?.lua"), at("one/?.lua"), at("two/?.lua"), at("two/?/init.lua"),
                               at("fixed.lua")};
    // tmpl reports the template that matched, here the second, since nowhere/ holds no m.lua.
    FoundFile m = find_module_file(templates, "m", '/');
    EXPECT_EQ(m.path, at("one/m.lua"));
    EXPECT_EQ(m.tmpl, at("one/?.lua"));
    // Neither one/ nor two/ holds a pkg.lua, so the fourth template, two/?/init.lua, gives the
    // path.
    EXPECT_EQ(find_module_file(templates, "pkg", '/').path, at("two/pkg/init.lua"));
    EXPECT_EQ(find_module_file(templates, "folder", '/').path, "");
    EXPECT_EQ(find_module_file(templates, "absent", '/').path, "");
    // Even with fixed.lua present, a template without "?" yields nothing for any name.
    touch("fixed.lua");  // a template without "?" names no module
    EXPECT_EQ(find_module_file(templates, "absent", '/').path, "");
}

TEST_F(SearchFolder, ModulesUnderAPrefix)
{
    // The files are touched out of order, b before a. The results come back sorted, and a appears
    // once although it exists under both app/ and more/app/.
    for (const char* name : {"app/plugins/b.lua", "app/plugins/a.lua", "app/plugins/deep/x.lua",
                             "app/plugins/pkg/init.lua", "app/plugins/v.5.3.lua", "app/plugins/notes.txt",
                             "app/pluginsx.lua", "app/plugin_one.lua", "app/other/c.lua", "more/app/plugins/a.lua",
                             "more/app/plugins/z.lua", "more/app/plugins/old/y.lua"})
        touch(name);
    const Strings templates = {at("?.lua"), at("?/init.lua"), at("more/?.lua")};
    // deep/x.lua gives a dotted name, pkg comes from ?/init.lua, and z and old.y come only from
    // more/?.lua. notes.txt, v.5.3.lua, pluginsx.lua and plugin_one.lua are left out, the last two
    // because the prefix ends in ".".
    EXPECT_EQ(modules_under_prefix(templates, "app.plugins.", {}, '/'),
              (Strings{"app.plugins.a", "app.plugins.b", "app.plugins.deep.x", "app.plugins.old.y",
                       "app.plugins.pkg", "app.plugins.z"}));
    // A prefix that ends inside a name; "app.plugins" itself is no module.
    EXPECT_EQ(modules_under_prefix(templates, "app.plugin", {}, '/'),
              (Strings{"app.plugin_one", "app.plugins.a", "app.plugins.b", "app.plugins.deep.x",
                       "app.plugins.old.y", "app.plugins.pkg", "app.plugins.z", "app.pluginsx"}));
    // Exclusions match the path below the template's folder.
    EXPECT_EQ(modules_under_prefix(templates, "app.plugins.", {"app/plugins/deep/*", "*/z.lua", "app/plugins/pkg/init.lua"},
                                   '/'),
              (Strings{"app.plugins.a", "app.plugins.b", "app.plugins.old.y"}));
    // A prefix that no file matches gives an empty list.
    EXPECT_EQ(modules_under_prefix(templates, "none.", {}, '/'), Strings{});
}
