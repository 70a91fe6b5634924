// What --help and --version print. Built for base x86-64, with the driver.
#pragma once

#include <iosfwd>
#include <string>

// What the program does, its options, exit statuses and two examples.
void print_help(std::ostream &out, const char *program, int bound, const char *result_prefix);
// The directory of a result prefix such as "output/wilf_".
std::string result_prefix_directory(const char *result_prefix);
// One line: the program, its genus bound, its target and the identity its
// journals carry.
void print_version(std::ostream &out, const char *program, int bound, const char *target,
                   const char *identity);
