// ReadForceTableFile on the input as a .ftd file; a set it hands out has as many
// sections as it says and rows x cols values in each.
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempFile.h"
#include "tracking/ForceTableFile.h"

KAVREL_FUZZ_ENTRY {
  const std::string& path = fuzz::WriteTempFile(data, size, ".ftd");
  std::unique_ptr<ForceTableSet> set;
  if (!ReadForceTableFile(path, &set)) return 0;
  FUZZ_CHECK(set != nullptr);
  FUZZ_CHECK(set->sections.size() == set->section_count);
  for (const ForceTableSection& section : set->sections)
    FUZZ_CHECK(section.values.size() == size_t{section.rows} * section.cols);
  return 0;
}
