// What the parts of the journal share: journal.cpp (a run's journal, its
// format and checksum), journal_identity.cpp (an identity as text and its
// differences in words) and grid_journal.cpp (a grid's journal).
#pragma once

#include <string>

#include "journal.hpp"

// The first line of each kind of journal.
constexpr const char *run_magic = "treewalk journal 8";
constexpr const char *grid_magic = "treewalk grid journal 5";
// The lines of each kind of identity, after the first line.
constexpr int identity_lines = 8;
constexpr int grid_identity_lines = 6;

std::string identity_text(const journal_identity &id);
std::string grid_identity_text(const grid_identity &id);
// What sets a journal apart from this run or grid, in words.
std::string run_differences(const std::string &their_text, const journal_identity &id);
std::string grid_differences(const std::string &their_text, const grid_identity &id);
// Why a journal whose first line is not `kind` is refused, in words.
std::string other_kind(const std::string &text, const char *kind);

// Writes text and its checksum into the journal's next copy, locked since
// the run began, then renames it over the journal.
bool save_checked(journal_files &held, std::string text);
// The text of the journal at path without its magic line and checksum,
// once both are right.
journal_load read_checked(const std::string &path, const char *kind, std::string &body, std::string &why);
