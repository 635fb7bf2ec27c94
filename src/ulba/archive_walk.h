// The walk a command asks for: with --salvage the walk that looks past damage, otherwise the
// walk that stops at the first fault, on the session's decoding threads.
#pragma once
#include <vector>

#include "ulba/salvage_walk.h"

bool walk_archive(ArchiveSession& session, Selection& selection, bool raw_names,
                  EntryVisitor& visitor, const SalvageOutput& output,
                  std::vector<DamageRange>* damage);
