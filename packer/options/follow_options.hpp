// The options of --follow: --follow itself and the search paths,
// --path and --cpath.
#pragma once

#include <string>
#include <vector>

struct FollowOptions {
    bool follow = false;
    std::vector<std::string> paths;   // --path values, in the order given
    std::vector<std::string> cpaths;  // --cpath values
};

enum class FollowOption { no_match, taken, failed };

// Takes argv[i] when it is --follow, --path or --cpath (with its value),
// moving i past the value. failed: a template without "?" or a missing
// value, reported.
FollowOption read_follow_option(int argc, char** argv, int& i, FollowOptions& follow);

// The options taken together: false once --path or --cpath without
// --follow has been reported.
bool check_follow_options(const FollowOptions& follow);
