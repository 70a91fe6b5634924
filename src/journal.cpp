#include "journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr const char *magic = "treewalk journal 1";

uint64_t checksum(const std::string &text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string identity_text(const journal_identity &id) {
  std::ostringstream s;
  s << "version " << id.version << "\n"
    << "genus_bound " << id.genus_bound << "\n"
    << "start " << id.m << " " << id.k << "\n"
    << "plan " << id.tasks << " " << id.plan_digest << "\n"
    << "profile " << (id.profile ? "kept" : "not kept") << "\n";
  return s.str();
}

bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

}  // namespace

bool save_journal(const std::string &path, const journal_identity &id, const journal_state &st) {
  std::ostringstream s;
  s << magic << "\n" << identity_text(id);
  s << "prefix " << st.prefix << " " << st.file_length << " " << st.lines << "\n";
  s << "children " << st.children << "\n";
  for (ind_t g = 0; g <= genus_bound; g++) {
    const genus_counts &c = st.stats.by_genus[g];
    if (c.children || c.expanded || c.pruned || c.last_level || c.lines)
      s << "stats " << g << " " << c.children << " " << c.expanded << " " << c.pruned << " "
        << c.last_level << " " << c.lines << "\n";
  }
  for (const auto &[index, lines] : st.done_ahead) {
    s << "done " << index << " " << lines.size() << "\n";
    for (const result_line_text &l : lines) s << "line " << l.counterexample << " " << l.text << "\n";
  }
  std::string text = s.str();
  text += "checksum " + std::to_string(checksum(text)) + "\n";

  std::string temp = path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, text) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    if (ok) err = errno;
    unlink(temp.c_str());
    errno = err;
    return false;
  }
  // The rename itself is durable once the directory is.
  int dir = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

journal_load load_journal(const std::string &path, const journal_identity &id, journal_state &st,
                          std::string &why) {
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return journal_load::absent;
    why = "cannot be read";
    return journal_load::refused;
  }
  std::stringstream whole;
  whole << in.rdbuf();
  std::string text = whole.str();
  size_t at = text.rfind("checksum ");
  if (text.empty() || at == std::string::npos ||
      text.compare(0, std::string(magic).size(), magic) != 0 ||
      text.back() != '\n' || text.substr(at + 9, text.size() - at - 10) != std::to_string(checksum(text.substr(0, at)))) {
    why = "is damaged";
    return journal_load::refused;
  }
  std::istringstream lines(text.substr(0, at));
  std::string line;
  std::getline(lines, line);  // magic
  std::string ident;
  for (int i = 0; i < 5 && std::getline(lines, line); i++) ident += line + "\n";
  if (ident != identity_text(id)) {
    auto one_line = [](std::string t) {
      while (!t.empty() && t.back() == '\n') t.pop_back();
      for (char &c : t)
        if (c == '\n') c = ',';
      return t;
    };
    why = "belongs to another run (" + one_line(ident) + "; this run: " + one_line(identity_text(id)) + ")";
    return journal_load::refused;
  }
  journal_state s;
  std::vector<result_line_text> *current = nullptr;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string word;
    f >> word;
    if (word == "prefix") {
      f >> s.prefix >> s.file_length >> s.lines;
    } else if (word == "children") {
      f >> s.children;
    } else if (word == "stats") {
      ind_t g;
      f >> g;
      if (g > genus_bound) break;
      genus_counts &c = s.stats.by_genus[g];
      f >> c.children >> c.expanded >> c.pruned >> c.last_level >> c.lines;
    } else if (word == "done") {
      size_t index, n;
      f >> index >> n;
      current = &s.done_ahead[index];
    } else if (word == "line" && current) {
      int negative;
      f >> negative;
      f.get();
      std::string rest;
      std::getline(f, rest);
      current->push_back({rest, negative != 0});
    } else {
      why = "is damaged";
      return journal_load::refused;
    }
    if (f.fail() && word != "line") {
      why = "is damaged";
      return journal_load::refused;
    }
  }
  st = s;
  return journal_load::loaded;
}
