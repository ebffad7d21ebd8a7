// Report-data packages on any bytes: read into memory, unmasked there when needed and
// extracted into a fresh folder beside the package. Nothing may land outside the
// package's folder, and the package itself is never written.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "airext/LogReplayer.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"

namespace report_archive_fuzz {

// <root>/box/ holds the package; anything new at <root> is an escape.
const std::string& Root() {
  static const std::string root = [] {
    const std::string home = fuzz::UseTempHome();
    const std::string made = home + "/root";
    std::filesystem::create_directories(made + "/box");
    return made;
  }();
  return root;
}

size_t Count(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace report_archive_fuzz

KAVREL_FUZZ_ENTRY {
  using namespace report_archive_fuzz;
  const std::string box = Root() + "/box";
  const std::string package = box + "/p.jyrd";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::FILE* f = std::fopen(package.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
  }
  std::vector<uint8_t> image;
  if (JY_ANE::OpenReportDataArchive(package, &image)) {
    const std::string log = JY_ANE::ExtractReportDataArchive(package, image);
    FUZZ_CHECK(log.empty() || log.rfind(box + "/", 0) == 0);
  }
  FUZZ_CHECK(Count(Root()) == 1);  // only box/
  {
    std::FILE* f = std::fopen(package.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    std::string back(size, '\0');
    FUZZ_CHECK(size == 0 || std::fread(back.data(), 1, size, f) == size);
    std::fclose(f);
    FUZZ_CHECK(back == bytes);
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(box, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) std::filesystem::remove_all(it->path(), ec);
  }
  return 0;
}
