/*
 * Picks the walk by the session's salvage flag; output and damage go only to the salvaging walk,
 * the thread count only to the other.
 */
#include "ulba/archive_walk.h"

#include "ulba/parallel_walk.h"

bool walk_archive(ArchiveSession& session, Selection& selection, bool raw_names,
                  EntryVisitor& visitor, const SalvageOutput& output,
                  std::vector<DamageRange>* damage) {
    if (session.salvage) return walk_salvaged(session, selection, raw_names, visitor, output, damage);
    return walk_entries_parallel(session, selection, raw_names, visitor, session.threads);
}
