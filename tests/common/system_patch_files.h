// The system patch files in the order the appliance lists them, for the tests
// of the copy the updater makes from the list and for the guest's files (the
// unit test of the list spells the names on its own): the library's
// own list (lib/qira_patch_file.h), as the build writes it out
// (system_patch_files.inc; tests/common/CMakeLists.txt), so that it reaches
// the tests of every architecture, the bed's native drivers included. A test
// that includes this links the interface library system_patch_files.
#ifndef TESTS_SYSTEM_PATCH_FILES_H
#define TESTS_SYSTEM_PATCH_FILES_H

#include <string>
#include <vector>

inline const std::vector<std::string> kSystemPatchFiles = {
#include "system_patch_files.inc"
};

#endif
