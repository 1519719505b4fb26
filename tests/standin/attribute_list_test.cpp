// SPDX-License-Identifier: MIT
// The attribute list's forced machine, as CreateProcessW reads it back.
#include <gtest/gtest.h>

#include "process_fixture.h"

namespace {

// Walks a process attribute list through its life: ask for the size, initialise a block the caller
// owns, store a machine type and hand the list to process creation. The i386 value is accepted
// when stored and refused only at creation; once the host's machine replaces it, the same command
// runs and exits with 0.
TEST_F(StandinProcess, AttributeListCarriesTheForcedMachine) {
  SIZE_T size = 0;
  // A null list makes this a size query: the call fails, yet leaves in size the bytes the block
  // must have.
  EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(size, 0u);
  EXPECT_LE(size, 1024u);

  alignas(8) unsigned char block[1024];
  auto list = (LPPROC_THREAD_ATTRIBUTE_LIST)block;
  size = sizeof(block);
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
  WORD machine = IMAGE_FILE_MACHINE_I386;
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, 0x20000, &machine, 2, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                        sizeof(machine), nullptr, nullptr));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  EXPECT_FALSE(
      create(u"rc", &info, EXTENDED_STARTUPINFO_PRESENT, nullptr, FALSE, &startup.StartupInfo));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  // The host's own machine is no obstacle.
#if defined(__x86_64__)
  machine = IMAGE_FILE_MACHINE_AMD64;
#else
  machine = IMAGE_FILE_MACHINE_ARM64;
#endif
  // The list was made for one attribute, so this update has to replace the i386 entry.
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine,
                                        sizeof(machine), nullptr, nullptr));
  ASSERT_TRUE(
      create(u"rc", &info, EXTENDED_STARTUPINFO_PRESENT, nullptr, FALSE, &startup.StartupInfo));
  EXPECT_EQ(finish(info.hProcess), 0u);
}

}  // namespace
