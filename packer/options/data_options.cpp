/*
 * Takes one --data value and splits it at its first "=" into a DataSource appended to sources. A
 * missing value or an empty SRC is refused.
 */
#include "data_options.hpp"

#include "command_line.hpp"

#include <cstdio>

DataOption read_data_option(int argc, char** argv, int& i, std::vector<DataSource>& sources)
{
    std::string value;
    switch (long_option(argc, argv, i, "--data", value)) {
    case LongOption::no_match:
        return DataOption::no_match;
    case LongOption::missing_value:
        return DataOption::failed;
    case LongOption::matched:
        break;
    }
    DataSource source;
    // Without "=", substr(0, npos) keeps the whole value. "assets=res" gives source "assets" named
    // "res", and "=res" leaves SRC empty.
    auto equals = value.find('=');
    source.source = value.substr(0, equals);
    if (equals != std::string::npos) {
        source.destination = value.substr(equals + 1);
        source.named = true;
    }
    if (source.source.empty()) {
        std::fprintf(stderr, "Empty file or folder for option --data: %s\r\n", value.c_str());
        return DataOption::failed;
    }
    sources.push_back(source);
    return DataOption::taken;
}
