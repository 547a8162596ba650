/*
 * Writes the banner and the usage text to the standard output, with CR LF line ends; each function
 * yields 0 whatever fputs does.
 */
#include "usage.hpp"

#include <cstdio>

int print_banner()
{
    std::fputs("Zemblor version 1.0 (July 2012)\r\n"
               "Copyright \xA9 2012-2026 the zemblor developers \r\n"
               "Using luajit 2.0.0.10 as lua VM (the LuaJIT engine by Mike Pall, https://luajit.org/) \r\n",
               stdout);
    return 0;
}

int print_usage()
{
    // The usage text always follows the banner, so -h shows the version lines too.
    print_banner();
    // The whole text is one string literal, written by a single fputs call; a tab separates each
    // option from its description.
    std::fputs("Usage: zemblor options scripts... \r\n"
               "Scripts: scripts to compile and embed into the lua executable. \r\n"
               "Options: zero, one or more of the following options: \r\n"
               "-f\tRead the list of files to embed from a file.\r\n"
               "-i\tRead the list of files to embed from stdin.\r\n"
               "-o [file] \tSet output file. Default to a.exe\r\n"
               "-b [file] \tSet base lua executable. Default to lua.lvm\r\n"
               "-g \tGenerate debug info, disabled by default.\r\n"
               "-q\tBe quiet, don't output anything except on error.\r\n"
               "-h \tPrint this help \r\n"
               "-v \tPrint version information\r\n"
               "\r\n"
               "First script given is considered as being the main one and is automatically run "
               "when the generated executable starts. \r\n"
               "Other scripts are compiled and embedded, but are only run when called by require. \r\n"
               "An embedded script has always the priority against a script file with the same name "
               "beside the executable. \r\n",
               stdout);
    return 0;
}
