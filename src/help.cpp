/*
 * Writes the program's help and version texts to a stream the caller chooses. The genus bound,
 * target, identity and result prefix come in as arguments, and nothing here keeps state. The
 * help's mkdir example takes its directory from the same prefix that the help gives for the result
 * files, so the two agree.
 */
#include "help.hpp"

#include <ostream>
#include <string>

// Options and exit statuses are literal text, not derived from the code that parses or returns
// them, so a change there has to be made here too.
void print_help(std::ostream &out, const char *program, int bound, const char *result_prefix) {
  out << "Usage: " << program << " [options] m k      (1 <= k <= m - 1)\n"
      << "       " << program << " [options] --grid M1..M2 [--k K1..K2]\n"
      << "\n"
      << "Tests Wilf's conjecture on the descendants of O_m minus m + k, down to genus " << bound << ".\n"
      << "Writes every descendant with Wilf number at most rho, e >= 3, left_primitive >= 2 and\n"
      << "conductor > 3 min, and every counterexample, as a line of " << result_prefix << "<m>_<k>.\n"
      << "\n"
      << "Options (before m and k):\n"
      << "  -j N                the walk on N threads; 0 for every processor\n"
      << "  --exhaustive        visit every descendant, also below nodes whose bound proves\n"
      << "                      that no line lies there (the default leaves those out)\n"
      << "  --journal FILE      keep what is done in FILE; a run killed part way resumes\n"
      << "  --stats FILE        the walk's profile as CSV: per genus, or per (m, k) for a grid\n"
      << "  --estimate [N]      estimate the walk from N random probes (10000) and its time;\n"
      << "                      writes no result file\n"
      << "  --seed S            the estimate's random numbers\n"
      << "  --grid M1..M2       every k of every m from M1 to M2, in place of m and k\n"
      << "  --k K1..K2          with --grid: only these k\n"
      << "  --progress SECONDS  a progress line on standard error at this interval\n"
      << "  -h, --help          this text\n"
      << "  --version           the program, its genus bound, target and journal identity\n"
      << "\n"
      << "Exit status: 0 done; 1 the processor lacks an instruction this build needs;\n"
      << "2 a file could not be opened, locked, read or written, or a journal was refused;\n"
      << "253 m above this build's largest; 254 k not in [1, m-1]; 255 wrong arguments\n"
      << "or a bad option.\n"
      << "\n"
      << "Examples:\n"
      << "  mkdir -p " << result_prefix_directory(result_prefix) << " && " << program << " 13 1\n"
      << "  " << program << " -j 0 --journal run.journal --stats run.csv 24 1\n";
}

// Cuts at the last slash. The prefix needs a slash past its first character: without one rfind
// gives npos and the whole prefix comes back, and a lone leading slash gives an empty string.
std::string result_prefix_directory(const char *result_prefix) {
  std::string p = result_prefix;
  return p.substr(0, p.rfind('/'));
}

// With program p, bound 60, target t and identity x the line reads "p: genus bound 60, t target,
// journal identity x".
void print_version(std::ostream &out, const char *program, int bound, const char *target,
                   const char *identity) {
  out << program << ": genus bound " << bound << ", " << target << " target, journal identity "
      << identity << "\n";
}
