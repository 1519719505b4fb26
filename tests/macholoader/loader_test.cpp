// SPDX-License-Identifier: MIT
// The loader on the real image: the table rebased by the load's slide in two loads at once,
// the one weak import left null, every import refused without its shim, and export lookups.
#include <set>
#include <string>

#include "host_table.h"
#include "macho_loader.h"

namespace host_table {
extern const char* image_path;
}

using namespace host_table;

namespace {

const handler* table_of(const macho_image& image) {
  return (const handler*)macho_find_export(&image, "___tovo_unix_call_funcs");
}

}  // namespace

TEST(MachOLoader, TableIsRebasedToEachLoadsSlide) {
  macho_image first, second;
  ASSERT_TRUE(macho_load(image_path, nullptr, &first));
  ASSERT_TRUE(macho_load(image_path, nullptr, &second));
  ASSERT_NE(first.base, second.base);
  EXPECT_GE(first.rebased, 11u);    // the table, and the lazy pointers' helper entries
  EXPECT_EQ(first.bound_null, 1u);  // _thread_set_x86_64_compat
  const handler* a = table_of(first);
  const handler* b = table_of(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((const uint8_t*)a - first.base, (const uint8_t*)b - second.base);
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    uint64_t entry = (uint64_t)(uintptr_t)a[i];
    EXPECT_GE(entry, (uint64_t)(uintptr_t)first.base);
    EXPECT_LT(entry, (uint64_t)(uintptr_t)first.base + first.size);
    EXPECT_EQ(entry - (uint64_t)(uintptr_t)first.base,
              (uint64_t)(uintptr_t)b[i] - (uint64_t)(uintptr_t)second.base);
  }
  // Both copies work on their own.
  for (const handler* t : {a, b}) {
    record r(4);
    EXPECT_EQ((uint32_t)t[get_pid](r.data()), success);
    EXPECT_EQ(r.get<int32_t>(0), (int32_t)getpid());
  }
}

// Whatever the image imports, each import needs its shim: withheld, the load fails.
TEST(MachOLoader, ImportWithoutShimIsRefused) {
  macho_image loaded;
  ASSERT_TRUE(macho_load(image_path, nullptr, &loaded));
  ASSERT_GE(loaded.import_count, 15u);
  std::set<std::string> names(loaded.imports, loaded.imports + loaded.import_count);
  for (const char* expected : {"___error", "___stack_chk_guard", "_shm_open", "_fstat",
                               "_thread_set_x86_64_compat", "dyld_stub_binder"})
    EXPECT_EQ(names.count(expected), 1u) << expected;
  for (size_t i = 0; i < loaded.import_count; ++i) {
    const char* name = loaded.imports[i];
    if (std::string(name) == "_thread_set_x86_64_compat") continue;  // bound to null, not a shim
    SCOPED_TRACE(name);
    macho_load_options options = {};
    options.withheld_symbol = name;
    macho_image image;
    EXPECT_FALSE(macho_load(image_path, &options, &image));
  }
  macho_load_options none = {};
  static const macho_symbol empty[1] = {};
  none.symbols = empty;
  none.symbol_count = 0;
  macho_image image;
  EXPECT_FALSE(macho_load(image_path, &none, &image));
}

TEST(MachOLoader, ExportTrieFindsOnlyWholeNames) {
  macho_image image;
  ASSERT_TRUE(macho_load(image_path, nullptr, &image));
  EXPECT_NE(macho_find_export(&image, "___tovo_unix_call_funcs"), nullptr);
  for (const char* name : {"", "_", "___tovo_unix_call_func", "___tovo_unix_call_funcsx",
                           "__tovo_unix_call_funcs", "_RUKUnixLib_GetPIDHandler"})
    EXPECT_EQ(macho_find_export(&image, name), nullptr) << name;
}

TEST(MachOLoader, MissingOrForeignFilesAreRefused) {
  macho_image image;
  EXPECT_FALSE(macho_load("/nonexistent/libarm64ecruk.so", nullptr, &image));
  EXPECT_FALSE(macho_load("/proc/self/exe", nullptr, &image));  // an ELF file
}
