// Reading the command line's long options: "--name VALUE" or
// "--name=VALUE".
#pragma once

#include <string>
#include <string_view>

// "Missing argument for option ..."; yields 1.
int report_missing_argument(const char* option);

enum class LongOption { no_match, matched, missing_value };

// Matches argv[i] against the long option name taking a value, as
// "--name VALUE" or "--name=VALUE". On a match value is set and i moves to
// the last argument consumed; missing_value has been reported.
LongOption long_option(int argc, char** argv, int& i, std::string_view name, std::string& value);
