// GetBinaryTypeW: ELF executables, executable scripts and PE images against documents,
// DLLs, directories and missing files.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include "process_fixture.h"

namespace {

TEST_F(StandinProcess, GetBinaryTypeTellsImagesFromEverythingElse) {
  write_file(dir + "/app.exe", pe_image());
  std::string dll = pe_image();
  dll[0x56] = 0x22, dll[0x57] = 0x20;  // IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE
  write_file(dir + "/lib.dll", dll);
  std::string exe = pe_image();
  exe[0x56] = 0x22, exe[0x57] = 0x00;  // IMAGE_FILE_EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE
  write_file(dir + "/flagged.exe", exe);
  write_file(dir + "/script.sh", "#!/bin/sh\nexit 0\n", 0755);
  write_file(dir + "/noexec.sh", "#!/bin/sh\nexit 0\n", 0644);
  write_file(dir + "/hash.txt", "# not a script\n", 0755);
  write_file(dir + "/doc.txt", "text");
  copy_file(RECORD_CHILD, dir + "/noexec", 0644);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0) << strerror(errno);
  const struct {
    std::string path;
    BOOL result;
    DWORD type_or_error;
  } cases[] = {
      {child, TRUE, SCS_64BIT_BINARY},
      {dir + "/app.exe", TRUE, SCS_64BIT_BINARY},
      {dir + "/flagged.exe", TRUE, SCS_64BIT_BINARY},
      {dir + "/lib.dll", FALSE, ERROR_BAD_EXE_FORMAT},  // a DLL is no program
      {dir + "/script.sh", TRUE, SCS_64BIT_BINARY},     // an executable script is the host's
      {dir + "/noexec.sh", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/hash.txt", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/doc.txt", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/noexec", FALSE, ERROR_BAD_EXE_FORMAT},
      {dir + "/sub", FALSE, ERROR_ACCESS_DENIED},
      {dir + "/missing", FALSE, ERROR_FILE_NOT_FOUND},
      {dir + "/nodir/missing", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD type = 999;
    SetLastError(0);
    BOOL result = GetBinaryTypeW(win(c.path).c_str(), &type);
    EXPECT_EQ(result, c.result) << c.path;
    EXPECT_EQ(result ? type : GetLastError(), c.type_or_error) << c.path;
  }
}

}  // namespace
