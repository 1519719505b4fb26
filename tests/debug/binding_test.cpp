// SPDX-License-Identifier: MIT
// The binding of the four services (binding.cpp): the last error kept, one lookup each, and
// each missing service falling back on its own.
#include <dlfcn.h>

#include <string>

#include "../../debug/debug_channel.h"
#include "../../debug/fallback.h"
#include "harness.h"

TEST(Binding, LastErrorSurvivesEachFirstCall) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    SetLastError(1234);
    dbg_strdup("x");
    f.equal(GetLastError(), 1234u, "after dbg_strdup");
    SetLastError(2345);
    dbg_get_channel_flags(&channel);
    f.equal(GetLastError(), 2345u, "after dbg_get_channel_flags");
    SetLastError(3456);
    dbg_header(dbg_class_err, &channel, "fn");
    f.equal(GetLastError(), 3456u, "after dbg_header");
    SetLastError(4567);
    dbg_output("\n");
    f.equal(GetLastError(), 4567u, "after dbg_output");
  });
}

// A service is looked up once, at its first use: later messages make no lookup at all.
TEST(Binding, EachServiceIsLookedUpOnce) {
  EXPECT_SCENARIO("+chan", [](failures& f) {
    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    get_proc_address_calls = 0;
    dbg_message(dbg_class_err, &channel, "fn", "first %s\n", dbg_wstr(u"x"));
    // Flags, header, output and strdup: four services, one lookup each.
    f.equal(get_proc_address_calls, 4, "lookups for the first message");
    for (int i = 0; i < 10; i++)
      dbg_message(dbg_class_trace, &channel, "fn", "again %s\n", dbg_wstr(u"y"));
    f.equal(get_proc_address_calls, 4, "lookups after ten more messages");
  });
}

// The layer exports header and output only: those two are bound to it, strdup and the flag
// lookup to the fallbacks.
TEST(Binding, EachMissingServiceFallsBackOnItsOwn) {
  EXPECT_SCENARIO(nullptr, [](failures& f) {
    void* layer = dlopen(FAKE_SERVICES_PATH, RTLD_NOW | RTLD_GLOBAL);
    f.truth(layer != nullptr, "fake services loaded");
    if (!layer) return;
    int* header_calls = (int*)dlsym(layer, "fake_header_calls");
    const char** header_function = (const char**)dlsym(layer, "fake_header_function");
    unsigned* header_class = (unsigned*)dlsym(layer, "fake_header_class");
    int* output_calls = (int*)dlsym(layer, "fake_output_calls");
    const char* output_text = (const char*)dlsym(layer, "fake_output_text");

    dbg_channel channel = {DBG_FLAGS_UNRESOLVED, "chan"};
    f.equal(dbg_message(dbg_class_err, &channel, "fn", "hi %d\n", 5), 4242, "message result");
    f.equal(*header_calls, 1, "header calls");
    f.equal(*header_class, 1u, "class given to header");
    f.equal(std::string(*header_function ? *header_function : "(null)"), "fn", "function");
    f.equal(*output_calls, 1, "output calls");
    f.equal(std::string(output_text), "hi 5\n", "output text");

    dbg_message(dbg_class_err, &channel, "fn", "\1x\n");
    f.truth(*header_function == nullptr, "byte 1 gives the header a null function");
    f.equal(std::string(output_text), "x\n", "byte 1 left out");

    // The layer's header drops warn: nothing is formatted or written.
    f.equal(dbg_message(dbg_class_warn, &channel, "fn", "w\n"), -1, "dropped message");
    f.equal(*output_calls, 2, "output calls after a drop");

    unsigned before = strdup_ring_counter;
    dbg_wstr(u"abc");
    f.equal(strdup_ring_counter, before + 1, "copies made by fallback_strdup");
    f.equal((int)dbg_get_channel_flags(&channel), 0x03, "fallback flags");
    f.equal((int)channel.flags, 0x03, "byte settled by fallback");
    f.equal(dbg_option_count, 0, "fallback read the variable");
    f.equal(stderr_text(), std::string(), "nothing reached standard error");
  });
}
