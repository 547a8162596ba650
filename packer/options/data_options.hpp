// The option that packs data files with the program: --data SRC[=DEST],
// repeatable. SRC is a file, or a folder taken whole; DEST the name it is
// packed under (data_files.hpp names it when none is given).
#pragma once

#include <string>
#include <vector>

struct DataSource {
    std::string source;       // SRC as given
    std::string destination;  // DEST as given
    bool named = false;       // whether "=DEST" was given
};

enum class DataOption { no_match, taken, failed };

// Takes argv[i] when it is --data (with its value), moving i past the
// value. failed: the value is refused and the reason reported.
DataOption read_data_option(int argc, char** argv, int& i, std::vector<DataSource>& sources);
