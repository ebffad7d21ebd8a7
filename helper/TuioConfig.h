// The TUIO options of a settings file ("tuio" under the root element).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TiXmlElement;

struct TuioServerEntry {
  int32_t kind = 0;  // "tcp" 1, "udp" 2, any other type 0
  std::string host;
  int32_t port = 0;
};

struct TuioConfig {
  std::vector<TuioServerEntry> servers;
  bool tuio_support = false;
  bool flash_tuio_support = false;
  bool use_sendto_on_udp = false;
  int32_t profile = 0;  // "2dcur" 0, "_rect" 1, "2dblb" 2
  bool full_update = false;

  // Reads the file's "tuio" element into this record. 0 when there was one; -1 when
  // the file does not load as XML, has no root or no "tuio" element (logged as
  // "not find the tuio node\n"). Entries missing "type", "host" or "port" are skipped.
  int Load(const std::string& path);
  // The same for XML text already in memory (the decoded "service.jyx").
  int LoadText(const std::string& xml);
  // The settings file first, else the scrambled "service.jyx"; the record starts
  // afresh for each. 0 when one of them read; -1 (the record empty) when neither did.
  int LoadSettingsThenService(const std::string& settings_path, const std::string& service_path);

 private:
  int ReadRoot(const TiXmlElement* root);
};
