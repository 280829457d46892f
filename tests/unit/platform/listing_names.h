// The names a folder listing yields, shared by the platform tests: each name in the order given,
// a folder's with "/" after it.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace finvsort::test {

inline std::vector<std::string> ListNames(const std::string& pathWithPattern) {
  std::vector<std::string> names;
  platform::FolderListing listing;
  if (!listing.Open(pathWithPattern.c_str())) {
    return names;
  }
  platform::ListingEntry entry;
  while (listing.Next(entry)) {
    names.push_back(std::string(entry.name) + (entry.isFolder ? "/" : ""));
  }
  return names;
}

}  // namespace finvsort::test
