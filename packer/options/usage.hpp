// The banner (-v) and the usage text (-h, or no argument at all).
#pragma once

int print_banner();
int print_usage();
