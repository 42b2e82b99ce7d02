// The storage contract: one suite of tests that every storage backend must
// pass. A backend's test file instantiates it with a StorageBackend that can
// make an empty store and open the same store again (as after a crash):
//
//   INSTANTIATE_TEST_SUITE_P(Sqlite, StorageContract,
//                            testing::Values(StorageBackend{"sqlite", create, open}));
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ladder/storage/storage.h"

struct StorageBackend {
  std::string name;
  // An empty store under `place`, a name unique to the test (a file, a
  // database schema, ...); anything left there before is gone.
  std::function<std::unique_ptr<ladder::Storage>(const std::string& place)> create;
  // The store under `place` again, with what it held: a second connection
  // while the first is open, or the store after the first was dropped.
  std::function<std::unique_ptr<ladder::Storage>(const std::string& place)> open;
};

// For gtest's test names: the backend's name.
inline std::string backendName(const testing::TestParamInfo<StorageBackend>& info) {
  return info.param.name;
}

class StorageContract : public testing::TestWithParam<StorageBackend> {
 protected:
  void SetUp() override;
  std::unique_ptr<ladder::Storage> reopen() { return GetParam().open(place_); }

  // A player with one robot and one qualified version per name given.
  std::vector<ladder::Id> qualifiedVersions(const std::vector<std::string>& robots);

  std::string place_;
  std::unique_ptr<ladder::Storage> store_;
};
