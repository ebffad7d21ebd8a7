/*
 * Copies or empties a table set, keeping the section list and count in step.
 */
#include "tracking/ForceTableSet.h"

void ForceTableSet::Assign(const ForceTableSet& source) {
  if (&source == this) return;
  sections = source.sections;
  section_count = source.section_count;
}

void ForceTableSet::Free() {
  sections.clear();
  sections.shrink_to_fit();
  section_count = 0;
}
